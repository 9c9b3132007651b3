// Loads the web engine's module the first time a web view is wanted and hands out its view
// makers; a module that is missing or does not load leaves a page that says why.
#pragma once

#include <QString>

#include "gui/browser/WebTabSetup.h"

namespace mirelune {

struct WebTabPlugin;

class WebTabLoader {
 public:
  // The module's file name, looked for beside the program and in ../lib/mirelune.
  static constexpr const char* kModuleName = "mirelune-web";

  // The loaded module, loading it on the first call; null when it cannot be loaded (`error`
  // then says why).
  static const WebTabPlugin* Plugin(QString* error = nullptr);
  // View makers that load the module when first called.
  static WebViewFactory BrowserFactory();
  static AdViewFactory AdFactory();
};

}  // namespace mirelune
