// The bytes of the peer wire protocol: the 68-byte handshake, the length-prefixed messages this
// side sends, and the payloads of the messages it reads (all numbers big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Sha1.h"

namespace mirelune {

enum class PeerMessageId : uint8_t {
  kChoke = 0,
  kUnchoke = 1,
  kInterested = 2,
  kNotInterested = 3,
  kHave = 4,
  kBitfield = 5,
  kRequest = 6,
  kPiece = 7,
  kCancel = 8,
  // The fast extension (reserved bit 0x04 of the last reserved byte).
  kSuggestPiece = 0x0D,
  kHaveAll = 0x0E,
  kHaveNone = 0x0F,
  kRejectRequest = 0x10,
  kAllowedFast = 0x11,
};

struct PeerHandshake {
  Sha1Digest infoHash{};
  std::string peerId;       // the 20 bytes as sent
  bool extensions = false;  // the extension protocol bit of the reserved bytes
  bool fast = false;        // the fast extension bit
};

struct BlockRequest {
  uint32_t index = 0;
  uint32_t begin = 0;
  uint32_t length = 0;
  bool operator==(const BlockRequest&) const = default;
};

struct PieceBlock {
  uint32_t index = 0;
  uint32_t begin = 0;
  std::string_view data;  // a view into the message
};

class PeerWire {
 public:
  static constexpr size_t kHandshakeLength = 68;
  static constexpr uint32_t kBlockLength = 16384;
  static constexpr std::string_view kProtocol = "BitTorrent protocol";

  // extensionProtocol sets the reserved bit 0x10 of byte 5: we take extension messages; fast
  // the bit 0x04 of byte 7: we speak the fast extension.
  static std::string Handshake(const Sha1Digest& infoHash, std::string_view peerId,
                               bool extensionProtocol = false, bool fast = false);
  static std::string KeepAlive();
  // choke, unchoke, interested and not interested: a length of 1 and the id.
  static std::string Simple(PeerMessageId id);
  static std::string Have(uint32_t index);
  static std::string Bitfield(std::string_view bits);
  static std::string Request(const BlockRequest& request);
  static std::string Cancel(const BlockRequest& request);
  static std::string Reject(const BlockRequest& request);
  // suggest piece and allowed fast: a piece index.
  static std::string PieceMessage(PeerMessageId id, uint32_t index);
  // The pieces (at most k, fewer when the torrent has fewer) a peer at `ipv4` (host order) may
  // request while we choke it: derived from its /24 network and the info hash, so both sides
  // and every connection from one network get the same set.
  static std::vector<uint32_t> AllowedFastSet(uint32_t ipv4, const Sha1Digest& infoHash,
                                              uint32_t pieceCount, size_t k);
  // The 13 bytes in front of a piece message's data of `length` bytes.
  static std::string PieceHeader(uint32_t index, uint32_t begin, uint32_t length);

  // 68 bytes: the protocol name must match; nullopt otherwise.
  static std::optional<PeerHandshake> ParseHandshake(std::string_view bytes);
  // Payloads (the bytes after the id) of have, request and piece; nullopt when the size is wrong.
  static std::optional<uint32_t> ParseHave(std::string_view payload);
  static std::optional<BlockRequest> ParseRequest(std::string_view payload);
  static std::optional<PieceBlock> ParsePiece(std::string_view payload);

  static uint32_t ReadU32(const char* p);
  static void AppendU32(std::string& out, uint32_t v);
};

}  // namespace mirelune
