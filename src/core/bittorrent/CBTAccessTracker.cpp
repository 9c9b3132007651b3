/*
 * Runs one tracker announce on a thread of its own: a GET through the given proxy with time and
 * size limits, then a parse of the body and a call of the handler. A failed request, a stop or an
 * exception ends the run without a reply, and no exception leaves the thread function.
 */
#include "core/bittorrent/CBTAccessTracker.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/app/Version.h"
#include "core/common/Trace.h"
#include "core/net/HttpClient.h"

namespace mirelune {

CBTAccessTracker::CBTAccessTracker(std::string url, ProxyConfig proxy, ReplyHandler onReply)
    : url_(std::move(url)),
      proxy_(std::move(proxy)),
      onReply_(std::move(onReply)),
      worker_("bt-tracker", [this](Worker& self) { Run(self); }) {}

// Run uses the members through `this`, so the thread has to end before they are destroyed.
CBTAccessTracker::~CBTAccessTracker() {
  worker_.RequestStop();
  worker_.Join();
}

void CBTAccessTracker::Run(Worker& self) {
  try {
    HttpRequest request;
    request.url = url_;
    request.agent = kProgramName;
    request.connectTimeout = std::chrono::seconds(20);
    request.timeout = std::chrono::seconds(60);
    request.bodyLimit = TrackerReplyParser::kBodyLimit;
    request.proxy = proxy_;
    HttpClient client;
    HttpResponse response = client.Get(request);
    if (!response.ok || response.stopped) {
      Trace("no server response (%s)", response.error.c_str());
      return;
    }
    if (!self.PausePoint()) return;
    TrackerReply reply = TrackerReplyParser::Parse(response.body);
    // A refusal by the tracker is still a reply and reaches the handler like any other.
    if (!reply.failureReason.empty()) Trace("tracker failure: %s", reply.failureReason.c_str());
    onReply_(reply);
  } catch (const std::exception& e) {
    Trace("Unkown exception (%s)", e.what());
  } catch (...) {
    Trace("Unkown exception ");
  }
}

}  // namespace mirelune
