/*
 * Finds the web module in one of two places, checks its interface version, and keeps the outcome
 * of that single attempt in a function-local state. Both factories return lambdas that ask
 * Plugin() when a view is wanted, so making a factory loads nothing. After a failed load they
 * differ: a browser view becomes a placeholder giving the reason, while an ad view is null.
 */
#include "gui/shell/WebTabLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "core/common/Trace.h"
#include "gui/browser/WebTabPlugin.h"
#include "gui/widgets/CPlaceholderView.h"

namespace mirelune {

namespace {

struct Loaded {
  bool tried = false;
  const WebTabPlugin* plugin = nullptr;
  QString error;
};

Loaded& State() {
  static Loaded loaded;
  return loaded;
}

// Returns the first candidate that passes. Each failure overwrites `error`, so when both fail the
// text is about the second place.
const WebTabPlugin* Load(QString& error) {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString name = QString::fromLatin1(WebTabLoader::kModuleName);
  for (const QString& candidate :
       {QDir(dir).filePath(name), QDir(dir).filePath(QStringLiteral("../lib/mirelune/") + name)}) {
    // Kept loaded for the rest of the program: its views live as long as the window.
    auto* library = new QLibrary(candidate);
    if (!library->load()) {
      error = library->errorString();
      delete library;
      continue;
    }
    using Entry = const WebTabPlugin* (*)();
    auto entry = reinterpret_cast<Entry>(library->resolve("mirelune_web_tab"));
    const WebTabPlugin* plugin = entry != nullptr ? entry() : nullptr;
    // Compared before start() or a view maker is called, since a module built for another version
    // may lay out WebTabPlugin differently.
    if (plugin == nullptr || plugin->version != WebTabPlugin::kVersion) {
      error = QStringLiteral("%1 is not this version's web module").arg(candidate);
      library->unload();
      delete library;
      continue;
    }
    plugin->start();
    return plugin;
  }
  return nullptr;
}

QWidget* Unavailable() {
  return new CPlaceholderView(
      QStringLiteral("The web engine could not be loaded: %1").arg(State().error));
}

}  // namespace

const WebTabPlugin* WebTabLoader::Plugin(QString* error) {
  Loaded& s = State();
  if (!s.tried) {
    // Set before loading, so a failed load is remembered and not tried again for later views.
    s.tried = true;
    s.plugin = Load(s.error);
    if (s.plugin == nullptr) Trace("web tab: %s", s.error.toUtf8().constData());
  }
  if (error != nullptr) *error = s.error;
  return s.plugin;
}

WebViewFactory WebTabLoader::BrowserFactory() {
  return [](const WebTabSetup& setup) -> QWidget* {
    const WebTabPlugin* plugin = Plugin();
    return plugin != nullptr ? plugin->makeBrowserView(setup) : Unavailable();
  };
}

AdViewFactory WebTabLoader::AdFactory() {
  return [](const QString& address) -> QWidget* {
    const WebTabPlugin* plugin = Plugin();
    return plugin != nullptr ? plugin->makeAdView(address) : nullptr;
  };
}

}  // namespace mirelune
