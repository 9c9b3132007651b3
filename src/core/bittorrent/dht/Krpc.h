// The DHT's messages over UDP: bencoded queries, replies and errors (ping, find_node, get_peers,
// announce_peer). Parsing takes bytes and returns a checked message, encoding returns bytes, so
// both can be tested and fuzzed without sockets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune::dht {

constexpr size_t kIdSize = 20;
constexpr size_t kCompactNodeSize = 26;  // id, IPv4 address, port
constexpr size_t kCompactPeerSize = 6;   // IPv4 address, port
constexpr size_t kMaxPacket = 1500;      // a larger datagram is refused whole
constexpr int kMaxDepth = 4;             // nesting of lists and dictionaries
constexpr size_t kMaxValues = 100;       // peers in one get_peers reply
constexpr size_t kMaxNodes = 16;         // compact nodes in one reply

using NodeId = std::array<uint8_t, kIdSize>;

enum ErrorCode : int { kGenericError = 201, kServerError = 202, kProtocolError = 203,
                       kMethodUnknown = 204 };

struct Contact {
  NodeId id{};
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;     // host byte order
  bool operator==(const Contact&) const = default;
};

struct PeerAddress {
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;     // host byte order
  bool operator==(const PeerAddress&) const = default;
  auto operator<=>(const PeerAddress&) const = default;
};

enum class Method { kNone, kPing, kFindNode, kGetPeers, kAnnouncePeer, kUnknown };

struct Message {
  enum class Kind { kQuery, kReply, kError };
  Kind kind = Kind::kQuery;
  std::string transaction;     // "t": at most 16 bytes
  Method method = Method::kNone;  // queries only
  NodeId id{};                 // "id" of the sender (queries and replies)
  NodeId target{};             // find_node
  NodeId infoHash{};           // get_peers, announce_peer
  std::string token;           // announce_peer query; get_peers reply (at most 64 bytes)
  uint16_t port = 0;           // announce_peer
  bool impliedPort = false;    // announce_peer
  std::vector<Contact> nodes;  // replies
  std::vector<PeerAddress> values;  // get_peers reply
  int errorCode = 0;           // errors
  std::string errorText;       // errors, at most 256 bytes
};

// nullopt for anything malformed, oversized, or missing what its kind needs. A query with an
// unknown method still parses (method kUnknown) so it can be answered with error 204.
std::optional<Message> Parse(std::string_view packet);

std::string EncodePing(std::string_view transaction, const NodeId& self);
std::string EncodeFindNode(std::string_view transaction, const NodeId& self, const NodeId& target);
std::string EncodeGetPeers(std::string_view transaction, const NodeId& self,
                           const NodeId& infoHash);
std::string EncodeAnnouncePeer(std::string_view transaction, const NodeId& self,
                               const NodeId& infoHash, uint16_t port, std::string_view token,
                               bool impliedPort);
// A reply: "id" and, when given, "nodes", "token" and "values".
std::string EncodeReply(std::string_view transaction, const NodeId& self,
                        const std::vector<Contact>& nodes, std::string_view token = {},
                        const std::vector<PeerAddress>& values = {});
std::string EncodeError(std::string_view transaction, int code, std::string_view text);

std::string CompactNodes(const std::vector<Contact>& nodes);
// Whole 26-byte entries only; nullopt when the length is not a multiple of 26.
std::optional<std::vector<Contact>> ParseCompactNodes(std::string_view bytes);

}  // namespace mirelune::dht
