// What the Web tab is given by the main window: where its start page is, whether the home server
// answered, and where its history, favorites and browsing data live.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QString>

class QWidget;

namespace mirelune {

struct WebTabSetup {
  std::string startPage;  // empty: there is no home server
  bool homeServerReachable = false;
  std::filesystem::path historyFile;      // the address history ("~orrinurl~.tmp")
  std::filesystem::path favoritesFolder;  // ".url" files
  std::filesystem::path dataDirectory;    // cookies and cache of the web engine
};

// Makes the Web tab's view; unset, the tab is a placeholder (tests without a web engine).
using WebViewFactory = std::function<QWidget*(const WebTabSetup&)>;
// Makes the advertising pane's view showing this address.
using AdViewFactory = std::function<QWidget*(const QString& address)>;

}  // namespace mirelune
