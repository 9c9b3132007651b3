// The request thread of one tracker announce: fetches the announce URL over HttpClient, parses
// the response and hands the result over; it lives for one request.
#pragma once

#include <functional>
#include <string>

#include "core/bittorrent/TrackerReply.h"
#include "core/common/Worker.h"
#include "core/net/ProxyConfig.h"

namespace mirelune {

class CBTAccessTracker {
 public:
  using ReplyHandler = std::function<void(const TrackerReply&)>;

  // onReply runs on the request thread, and only when a response came.
  CBTAccessTracker(std::string url, ProxyConfig proxy, ReplyHandler onReply);
  // Requests stop and waits for the thread (libcurl notices the stop within about a second).
  ~CBTAccessTracker();
  CBTAccessTracker(const CBTAccessTracker&) = delete;
  CBTAccessTracker& operator=(const CBTAccessTracker&) = delete;

  void Start() { worker_.Start(); }
  void RequestStop() { worker_.RequestStop(); }
  bool Running() const { return worker_.Running(); }

 private:
  void Run(Worker& self);

  std::string url_;
  ProxyConfig proxy_;
  ReplyHandler onReply_;
  Worker worker_;
};

}  // namespace mirelune
