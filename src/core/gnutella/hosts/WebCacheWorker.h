// The host cache's fetch, on its own thread: hosts from the UDP host caches of the bootstrap list
// (until one answers), then from a web cache's "?hostfile=1", more caches from "?urlfile=1", and
// the web cache file is saved.
#pragma once

#include <string>

#include "core/common/Worker.h"

namespace mirelune {

class HostCache;

class WebCacheWorker {
 public:
  static constexpr int kAttempts = 5;

  explicit WebCacheWorker(HostCache& cache);
  // Stops the fetch (an HTTP request in progress ends soon after) and joins.
  ~WebCacheWorker() = default;

  void Start() { worker_.Start(); }
  void Join() { worker_.Join(); }
  bool Running() const { return worker_.Running(); }

  // The address a request goes to: the cache URL, the query and the client's name and version.
  static std::string RequestUrl(const std::string& cacheUrl, const std::string& query);
  // The body of a GET of url as the fetch reads it: empty unless the status is 2xx, line ends
  // normalised. Runs on the calling thread (a Worker honours its stop).
  static std::string Fetch(const std::string& url);

 private:
  void Run(Worker& self);

  HostCache& cache_;
  Worker worker_;
};

}  // namespace mirelune
