// What the console's command handlers work on: the engine and the state the console keeps between
// commands (the searches it started, the hits of its queries).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/common/Worker.h"
#include "core/search/SearchHandle.h"
#include "core/search/SearchHitList.h"

namespace mirelune {
class AppCore;
class CGnuDoc;
class EngineSession;
class EventLoop;
class TorrentList;
class TransferJobList;
}  // namespace mirelune

namespace mirelune::node {

class CommandTable;

struct Context {
  // `transfers` and `torrents` may be null (no controller).
  Context(EventLoop& loop, AppCore& core, TransferJobList* transfers, TorrentList* torrents,
          const CommandTable& table);

  CGnuDoc* Doc();
  // The session's torrents; null when they do not run.
  TorrentList* Torrents() { return torrents; }

  EventLoop& loop;
  AppCore& core;
  TransferJobList* transfers;
  TorrentList* torrents;
  const CommandTable& table;
  // The running session (its remote control); null where there is none.
  EngineSession* session = nullptr;
  // The file name the Transfers list last opened (preview).
  std::string lastOpened;
  // The hits of "query", as "hits" prints them.
  std::vector<std::string> hits;
  int nextSearchId = 1;
  std::map<int, std::unique_ptr<SearchHitList>> results;
  // The Gnutella searches of "search" and "query"; closed before the lists they fill go.
  std::vector<std::unique_ptr<SearchHandle>> searches;
  // The searches whose web source has finished (set on the source's thread).
  struct FinishedSearches {
    std::mutex m;
    std::set<int> ids;
  };
  std::shared_ptr<FinishedSearches> webFinished = std::make_shared<FinishedSearches>();
  // Destroyed before the result lists they send to (stopped and joined).
  std::map<int, std::unique_ptr<Worker>> webSources;
};

// Helpers the subsystems share.
// A whole decimal number in [min, max], or -1.
long ParseNumber(const std::string& text, long min, long max);
// A name from the network on one console field: tabs, line ends, the other control characters
// (a terminal's escapes) and direction overrides become spaces.
std::string Printable(const std::string& text);

}  // namespace mirelune::node
