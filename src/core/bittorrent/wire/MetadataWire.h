// The extension protocol messages used to fetch a torrent's info dictionary from peers: the
// extension handshake (message 20, sub-id 0) and the ut_metadata request / data / reject
// messages, a small bencode reader with a depth cap for them, the assembly of the 16 KiB
// metadata pieces checked against the info hash, and the torrent file made from the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/Version.h"
#include "core/common/Sha1.h"

namespace mirelune {

// A decoded bencode value; strings are views into the decoded bytes.
struct BencodeNode {
  enum class Type { kInteger, kString, kList, kDictionary };
  Type type = Type::kInteger;
  int64_t integer = 0;
  std::string_view text;
  std::vector<BencodeNode> items;                                 // kList
  // kDictionary, in wire order: keys[i] names values[i] (two vectors: a pair would need the
  // node's type complete here).
  std::vector<std::string_view> keys;
  std::vector<BencodeNode> values;

  // The value of key in a dictionary, or null.
  const BencodeNode* Find(std::string_view key) const;
  // The integer of key in a dictionary, or nullopt when absent or not an integer.
  std::optional<int64_t> IntegerOf(std::string_view key) const;
};

class BencodeReader {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr size_t kMaxNodes = 4096;
  // The value at pos (which moves past it), or nullopt when it is malformed, nested deeper than
  // kMaxDepth or holds more than kMaxNodes values.
  static std::optional<BencodeNode> Read(std::string_view data, size_t& pos);
};

struct ExtensionHandshake {
  int64_t utMetadataId = 0;  // 0: the peer does not offer ut_metadata
  int64_t metadataSize = 0;  // 0: not told
  std::string client;        // "v", may be empty
  int64_t utPexId = 0;       // 0: the peer does not offer ut_pex
  uint16_t listenPort = 0;   // "p"; 0 when not told
  int64_t maxRequests = 0;   // "reqq": requests the peer takes at once; 0 when not told
};

struct MetadataMessage {
  enum class Type { kRequest = 0, kData = 1, kReject = 2 };
  Type type = Type::kRequest;
  uint32_t piece = 0;
  int64_t totalSize = -1;  // kData only
  std::string_view data;   // kData only: the bytes after the dictionary
};

class ExtensionWire {
 public:
  static constexpr uint8_t kMessageId = 20;
  static constexpr uint8_t kHandshakeId = 0;
  // The sub-id peers use for ut_metadata messages they send to us.
  static constexpr uint8_t kOurMetadataId = 3;
  static constexpr uint8_t kReservedByte = 5;
  static constexpr uint8_t kReservedBit = 0x10;
  // "v" of our extension handshake: the product token of every header ("Mirelune/1.25").
  static constexpr const char* kClientName = MIRELUNE_PRODUCT_TOKEN;

  // The whole framed extension handshake; metadataSize 0 leaves "metadata_size" out.
  // maxRequests > 0 adds "reqq": how many requests the peer may have waiting with us.
  // offerPex adds "ut_pex" to "m"; listenPort > 0 adds "p".
  static std::string Handshake(int64_t metadataSize, std::string_view client,
                               int64_t maxRequests = 0, bool offerPex = false,
                               uint16_t listenPort = 0);
  // The payload after the extension sub-id; nullopt when it is not a well-formed dictionary.
  static std::optional<ExtensionHandshake> ParseHandshake(std::string_view payload);

  // Whole framed ut_metadata messages for a peer that gave itself the sub-id peerMetadataId.
  static std::string MetadataRequest(uint8_t peerMetadataId, uint32_t piece);
  static std::string MetadataData(uint8_t peerMetadataId, uint32_t piece, uint64_t totalSize,
                                  std::string_view data);
  static std::string MetadataReject(uint8_t peerMetadataId, uint32_t piece);
  // The payload after the extension sub-id; nullopt when malformed (no msg_type or piece, an
  // unknown type, a negative piece, a data message without total_size).
  static std::optional<MetadataMessage> ParseMetadata(std::string_view payload);
};

// Collects the pieces of one torrent's metadata. The size comes from the first peer that tells
// it; a finished set whose SHA-1 is not the info hash is dropped whole.
class MetadataAssembler {
 public:
  static constexpr uint32_t kPieceSize = 16384;
  static constexpr int64_t kMaxSize = 16 << 20;
  enum class Result { kIncomplete, kVerified, kHashMismatch };

  explicit MetadataAssembler(const Sha1Digest& infoHash) : infoHash_(infoHash) {}

  // False when the size is 0, above 16 MiB, or differs from the size already taken.
  bool SetSize(int64_t size);
  bool Sized() const { return size_ > 0; }
  int64_t Size() const { return size_; }
  uint32_t PieceCount() const { return static_cast<uint32_t>(have_.size()); }
  bool HasPiece(uint32_t piece) const { return piece < have_.size() && have_[piece]; }
  // False when the index is out of range or the length is not the piece's (16 KiB, less for the
  // last); a piece held already is kept as it was.
  bool Add(uint32_t piece, std::string_view data);
  // kVerified once every piece is in and the hash matches; on a mismatch every piece and the
  // size are dropped, so a fresh set may follow.
  Result Check();
  const std::string& Bytes() const { return bytes_; }

 private:
  Sha1Digest infoHash_;
  int64_t size_ = 0;
  std::string bytes_;
  std::vector<bool> have_;
  uint32_t missing_ = 0;
};

// A torrent file around raw info bytes: "announce" (the first tracker) and "announce-list" (one
// tier per tracker, in order) when there are trackers.
std::string BuildTorrentFile(std::string_view info, const std::vector<std::string>& trackers);

}  // namespace mirelune
