// What the Web tab is given by the main window: where its start page is, whether the home server
// answered, where its history, favorites and browsing data live, and where saved links go.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QString>

#include "core/search/SearchHit.h"

class QWidget;

namespace mirelune {

struct WebTabSetup {
  std::string startPage;  // empty: there is no home server
  bool homeServerReachable = false;
  std::filesystem::path historyFile;      // the address history ("~orrinurl~.tmp")
  std::filesystem::path favoritesFolder;  // ".url" files
  std::filesystem::path dataDirectory;    // cookies and cache of the web engine
  // Takes a link the user saves ("Save link", or a page's download) as a web-link job (kind 4:
  // name, location = the address, size in KB when known) into the Transfers list, which saves
  // it in the download folder; returns false when the list refuses it. Unset: a download asks
  // where to save and the web engine stores it itself.
  std::function<bool(const SearchHit& link)> addTransfer;
};

// Makes the Web tab's view; unset, the tab is a placeholder (tests without a web engine).
using WebViewFactory = std::function<QWidget*(const WebTabSetup&)>;
// Makes the advertising pane's view showing this address.
using AdViewFactory = std::function<QWidget*(const QString& address)>;

}  // namespace mirelune
