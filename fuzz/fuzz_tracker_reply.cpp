// Tracker announce replies: the scan stays within its pass budget and its body limit, and every
// peer it hands out is a dotted IPv4 address with a port.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/tracker/TrackerReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view body = fuzz::AsText(data, size);
  const TrackerReply reply = TrackerReplyParser::Parse(body);
  FUZZ_CHECK(reply.passes >= 0 && reply.passes <= TrackerReplyParser::kPassBudget);
  if (reply.interval) FUZZ_CHECK(*reply.interval > 0 && *reply.interval <= 86400);
  FUZZ_CHECK(reply.failureReason.size() <= TrackerReplyParser::kBodyLimit);
  FUZZ_CHECK(reply.peers.size() <=
             TrackerReplyParser::kBodyLimit / 6 + TrackerReplyParser::kPassBudget);
  for (const TrackerPeer& p : reply.peers) {
    in_addr a{};
    FUZZ_CHECK(::inet_pton(AF_INET, p.address.c_str(), &a) == 1);
    FUZZ_CHECK(p.port != 0);
  }
  // Bytes past the limit are never looked at.
  if (size > TrackerReplyParser::kBodyLimit) {
    const TrackerReply cut =
        TrackerReplyParser::Parse(body.substr(0, TrackerReplyParser::kBodyLimit));
    FUZZ_CHECK(cut.peers == reply.peers && cut.interval == reply.interval &&
               cut.failureReason == reply.failureReason && cut.passes == reply.passes);
  }
  return 0;
}
