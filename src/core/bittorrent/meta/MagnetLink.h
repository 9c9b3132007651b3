// A magnet link: the info hash (40 hex digits or 32 base32 characters), the display name, the
// trackers and the peers it names. Parsing is strict and bounded: a link longer than 8 KiB, with
// more than 64 trackers or 64 peers, or with anything malformed is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Sha1.h"

namespace mirelune {

struct MagnetPeer {
  std::string host;  // as written, without brackets for IPv6
  uint16_t port = 0;
  bool operator==(const MagnetPeer&) const = default;
};

struct MagnetLink {
  static constexpr size_t kMaxLength = 8192;
  static constexpr size_t kMaxTrackers = 64;
  static constexpr size_t kMaxPeers = 64;

  Sha1Digest infoHash{};
  std::string displayName;            // "dn", percent-decoded; may be empty
  std::vector<std::string> trackers;  // "tr", in order, duplicates dropped
  std::vector<MagnetPeer> peers;      // "x.pe", in order, duplicates dropped

  // True when text starts with "magnet:" (any case): the caller means a magnet, not a path.
  static bool Looks(std::string_view text);
  // The link, or nullopt with the reason in *error.
  static std::optional<MagnetLink> Parse(std::string_view uri, std::string* error);

  // 40 lower-case hex digits.
  std::string HexHash() const;
  // The display name when there is one, otherwise the hex info hash.
  std::string Title() const { return displayName.empty() ? HexHash() : displayName; }
};

}  // namespace mirelune
