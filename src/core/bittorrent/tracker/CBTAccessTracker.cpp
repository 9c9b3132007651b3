/*
 * Runs one tracker request on a worker thread and passes the reply to a handler on that same
 * thread. Both constructors end in a fetch function, which Run calls once after Start; an HTTP
 * announce is simply a fetch bound to its URL and proxy.
 */
#include "core/bittorrent/tracker/CBTAccessTracker.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/common/Trace.h"
#include "core/net/HttpClient.h"

namespace mirelune {

CBTAccessTracker::CBTAccessTracker(std::string url, ProxyConfig proxy, ReplyHandler onReply)
    : CBTAccessTracker(
          [url = std::move(url), proxy = std::move(proxy)](Worker& self) {
            return FetchHttp(url, proxy, self);
          },
          std::move(onReply)) {}

CBTAccessTracker::CBTAccessTracker(Fetch fetch, ReplyHandler onReply)
    : fetch_(std::move(fetch)),
      onReply_(std::move(onReply)),
      worker_("bt-tracker", [this](Worker& self) { Run(self); }) {}

CBTAccessTracker::~CBTAccessTracker() {
  worker_.RequestStop();
  // Run uses this object, so the thread has to end before the members go.
  worker_.Join();
}

std::optional<TrackerReply> CBTAccessTracker::FetchHttp(const std::string& url,
                                                        const ProxyConfig& proxy, Worker& self,
                                                        bool quick) {
  HttpRequest request;
  request.url = url;
  request.connectTimeout = std::chrono::seconds(quick ? 3 : 20);
  request.timeout = std::chrono::seconds(quick ? 5 : 60);
  request.bodyLimit = TrackerReplyParser::kBodyLimit;
  request.proxy = proxy;
  HttpClient client;
  HttpResponse response = client.Get(request);
  if (!response.ok || response.stopped) {
    Trace("no server response (%s)", response.error.c_str());
    return std::nullopt;
  }
  // A stop that came during the transfer drops the response before it is parsed.
  if (!self.PausePoint()) return std::nullopt;
  TrackerReply reply = TrackerReplyParser::Parse(response.body);
  // A refusal by the tracker is still a reply and reaches the handler.
  if (!reply.failureReason.empty()) Trace("tracker failure: %s", reply.failureReason.c_str());
  return reply;
}

void CBTAccessTracker::Run(Worker& self) {
  // Covers the handler as well as the fetch: an exception from either is traced and goes no
  // further.
  try {
    std::optional<TrackerReply> reply = fetch_(self);
    if (reply) onReply_(*reply);
  } catch (const std::exception& e) {
    Trace("Unkown exception (%s)", e.what());
  } catch (...) {
    Trace("Unkown exception ");
  }
}

}  // namespace mirelune
