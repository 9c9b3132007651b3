// The web engine's side of the program, in a module of its own that the program loads when the
// Web tab is first shown: linked into the program, the engine would start with it (an OpenGL
// context, its driver and the engine's memory) even when the Web tab is never opened.
#pragma once

#include <QString>

#include "gui/browser/WebTabSetup.h"

class QWidget;

namespace mirelune {

struct WebTabPlugin {
  static constexpr int kVersion = 1;
  int version = kVersion;
  // Starts the web engine; before anything else of the module, on the GUI thread.
  void (*start)();
  QWidget* (*makeBrowserView)(const WebTabSetup& setup);
  QWidget* (*makeAdView)(const QString& address);
};

}  // namespace mirelune

// The module's one entry point.
extern "C" const mirelune::WebTabPlugin* mirelune_web_tab();
