// A tracker's announce response read into the re-announce interval and the peer list: compact
// peer strings and peer dictionaries, scanned with a budget of 101 loop passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct TrackerPeer {
  std::string address;  // dotted IPv4
  uint16_t port = 0;
  bool operator==(const TrackerPeer&) const = default;
};

struct TrackerReply {
  std::optional<int> interval;  // seconds, when the response named a usable one
  std::vector<TrackerPeer> peers;
  std::string failureReason;  // the tracker's "failure reason", for the trace only
  int passes = 0;             // loop passes the scan used
};

class TrackerReplyParser {
 public:
  static constexpr int kPassBudget = 101;
  static constexpr size_t kBodyLimit = 10240;  // bytes of a response that are read

  // Only the first kBodyLimit bytes of body are looked at.
  static TrackerReply Parse(std::string_view body);
};

}  // namespace mirelune
