// The peer exchange message (extension "ut_pex"): a bencoded dictionary whose "added" and
// "dropped" strings list IPv4 peers in 6 bytes each (address and port, big-endian) and whose
// "added.f" gives one flag byte per added peer. IPv6 lists are read past and left unused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct PexPeer {
  uint32_t address = 0;  // network byte order, as it travels
  uint16_t port = 0;
  uint8_t flags = 0;  // "added.f"; 0 for dropped peers and when no flags came
  // Flags are extra information: two entries for the same address and port are the same peer.
  bool operator==(const PexPeer& o) const { return address == o.address && port == o.port; }
  bool operator<(const PexPeer& o) const {
    return address != o.address ? address < o.address : port < o.port;
  }
};

struct PexMessage {
  std::vector<PexPeer> added;
  std::vector<PexPeer> dropped;
};

class PexWire {
 public:
  // The sub-id peers use for the peer exchange messages they send to us.
  static constexpr uint8_t kOurPexId = 2;
  static constexpr const char* kName = "ut_pex";
  // Entries taken from one message per list; a longer list is cut after this many.
  static constexpr size_t kMaxPeers = 50;
  static constexpr size_t kEntrySize = 6;
  // Flag bits of "added.f".
  static constexpr uint8_t kFlagEncryption = 0x01;
  static constexpr uint8_t kFlagSeed = 0x02;
  static constexpr uint8_t kFlagReachable = 0x10;

  // The payload after the extension sub-id; nullopt when it is not a dictionary, when "added" or
  // "dropped" is not a string whose length is a multiple of 6, or when "added.f" is present but
  // does not hold one byte per added peer. Only the first kMaxPeers of each list are kept.
  static std::optional<PexMessage> Parse(std::string_view payload);
  // The whole framed message for a peer that gave itself the sub-id peerPexId; each list is cut
  // to kMaxPeers. "added.f" always goes with it, one byte per added peer.
  static std::string Build(uint8_t peerPexId, const std::vector<PexPeer>& added,
                           const std::vector<PexPeer>& dropped);
};

}  // namespace mirelune
