// The request thread of one tracker announce: fetches the announce URL over HttpClient, parses
// the response and hands the result over; it lives for one request.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/bittorrent/tracker/TrackerReply.h"
#include "core/common/Worker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class CBTAccessTracker {
 public:
  using ReplyHandler = std::function<void(const TrackerReply&)>;
  // Fetches a reply on the request thread; nullopt when none came.
  using Fetch = std::function<std::optional<TrackerReply>(Worker& self)>;

  // onReply runs on the request thread, and only when a response came.
  CBTAccessTracker(std::string url, ProxyConfig proxy, ReplyHandler onReply);
  CBTAccessTracker(Fetch fetch, ReplyHandler onReply);

  // One HTTP announce (the whole announce URL); nullopt when no response came or stop was asked.
  // quick: short time-outs, for a "stopped" announce that must not hold anything up.
  static std::optional<TrackerReply> FetchHttp(const std::string& url, const ProxyConfig& proxy,
                                               Worker& self, bool quick = false);
  // Requests stop and waits for the thread (libcurl notices the stop within about a second).
  ~CBTAccessTracker();
  CBTAccessTracker(const CBTAccessTracker&) = delete;
  CBTAccessTracker& operator=(const CBTAccessTracker&) = delete;

  void Start() { worker_.Start(); }
  void RequestStop() { worker_.RequestStop(); }
  bool Running() const { return worker_.Running(); }

 private:
  void Run(Worker& self);

  Fetch fetch_;
  ReplyHandler onReply_;
  Worker worker_;
};

}  // namespace mirelune
