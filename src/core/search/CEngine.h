// The web source of a search: sends the keyword to a table of search sites, reads their result
// pages, follows links to further result pages and to per-file download pages to a bounded depth,
// and reports every direct link to an .mp3 or .zip file whose size it can learn as a web-link hit
// to the result list. One request at a time, each page fetch half a second after the last.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/Messages.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class MessageTarget;
class Worker;
struct Settings;

// One row of the site table.
struct EngineSite {
  std::string host;          // "name" or "name:port"; empty: the row is skipped
  std::string pathTemplate;  // holds one "%s" where the keyword goes
  int mode = 0;              // 0: result pages carry the file links; 1: links to download pages

  bool operator==(const EngineSite&) const = default;
};

// "host[:port]:/path template:mode"; nullopt when malformed (no path, mode not 0 or 1).
std::optional<EngineSite> ParseEngineSite(std::string_view text);
// The five rows of the settings, in order (malformed rows left out).
std::vector<EngineSite> EngineSitesFromSettings(const Settings& settings);

struct EngineOptions {
  std::chrono::milliseconds pagePause{500};  // before every page fetch
  std::chrono::milliseconds timeout{30000};  // per request
  ProxyConfig proxy;
};

class CEngine {
 public:
  // `list` receives WM_SEARCH_HIT; `done` is called once with WM_SEARCH_SOURCE_DONE (first
  // parameter 2) when every row has been worked through.
  CEngine(MessageTarget* list, std::function<void(Message)> done, std::string keyword,
          std::vector<EngineSite> sites, EngineOptions options = {});
  ~CEngine();
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  // The worker that runs the table once (not started). Pausing it pauses the scraper between
  // requests; stopping it ends the scraper at the next request or pause.
  Worker& Thread();

  // A worker for the search coordinator's web-source slot, owning its scraper.
  static std::unique_ptr<Worker> MakeSource(MessageTarget* list, std::function<void(Message)> done,
                                            std::string keyword, std::vector<EngineSite> sites,
                                            EngineOptions options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirelune
