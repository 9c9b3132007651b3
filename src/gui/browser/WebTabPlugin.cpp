#include "gui/browser/WebTabPlugin.h"

#include "gui/browser/CAdView.h"
#include "gui/browser/CViewBrowser.h"

// The engine's own start: run by the engine before the application exists when the engine is
// linked into the program; loaded later, as here, it has to be called (it makes the OpenGL
// context the engine's views share, once).
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
}

namespace {

void Start() { QtWebEngineCore::initialize(); }

}  // namespace

extern "C" Q_DECL_EXPORT const mirelune::WebTabPlugin* mirelune_web_tab() {
  static const mirelune::WebTabPlugin plugin{mirelune::WebTabPlugin::kVersion, &Start,
                                             &mirelune::MakeBrowserView, &mirelune::MakeAdView};
  return &plugin;
}
