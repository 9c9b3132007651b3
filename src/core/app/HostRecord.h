// One row of the transfer detail pane's host list: a host of a Gnutella download or a peer of a
// torrent, as the P2P side reports it.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

struct HostRecord {
  static constexpr size_t kMaxAddress = 80;
  static constexpr size_t kMaxClient = 66;
  enum Status : uint16_t { kDownloading = 1, kTrying = 2 };

  std::string address;  // dotted address text, at most kMaxAddress characters
  uint32_t sizeKb = 0;
  uint32_t speed = 0;  // bytes per second
  uint16_t status = kTrying;
  std::string client;  // at most kMaxClient characters

  bool operator==(const HostRecord&) const = default;
};

}  // namespace mirelune
