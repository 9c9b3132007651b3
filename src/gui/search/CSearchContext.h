// What the Search tab's widgets are given: the window thread's loop, the P2P controller's search
// side, where settings and history come from, where handed-over rows go and how messages show.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QString>

class QWidget;

#include "core/search/CSearchspy.h"
#include "core/settings/Settings.h"

namespace mirelune {

class EventLoop;
class MessageTarget;
class SearchNetwork;

struct SearchContext {
  EventLoop* loop = nullptr;
  // Null: no node is ever connected and no search reaches the network.
  std::shared_ptr<SearchNetwork> network;
  // A fresh settings record from the store for each search; empty: defaults.
  std::function<Settings()> loadSettings;
  // The search history file; empty: the history is not saved.
  std::string historyFile;
  // Receives WM_ADD_DOWNLOAD; null: the search view keeps the rows itself.
  MessageTarget* downloads = nullptr;
  CSearchspy::WebSourceFactory webSource;
  // Opens the options at the page that tells how the network is reached (the hint beside
  // "Connected nodes" while none is connected); empty: no hint.
  std::function<void()> openHostsOptions;
  // Shows a fixed text to the user; empty: a message box.
  std::function<void(const QString&)> inform;

  void Inform(QWidget* parent, const QString& text) const;
};

}  // namespace mirelune
