// The record a search source hands to a result list, and a result list to the Transfers list.
// Sent by address: the sender keeps it, the receiver copies what it needs before returning.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

struct SearchHit {
  enum Kind : int { kWebLink = 4, kGnutella = 5, kTorrent = 6 };

  int kind = kGnutella;
  std::string name;
  std::string location;  // kind 4: the file's full URL; other kinds: the list's column 1
  std::string detail1;
  std::string detail2;
  std::string detail3;
  std::string detail4;
  uint32_t sizeKb = 0;  // kilobytes (web: bytes / 1024, Gnutella: bytes / 1000)
  int checked = 0;      // non-zero: the row starts checked
  std::string peerAddress;
  std::string speed;
  std::string peerPort;
  std::string hash;
  std::string extra;  // kind 5: the file index in decimal

  bool operator==(const SearchHit&) const = default;
};

}  // namespace mirelune
