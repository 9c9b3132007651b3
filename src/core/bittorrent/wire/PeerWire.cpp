/*
 * Builds outgoing messages as byte strings and takes apart payloads already cut from the stream.
 * Apart from the handshake and the keep-alive, a message is a length that counts the id and what
 * follows it, then the id, then numbers written by AppendU32. The parsers check the size before
 * ReadU32 touches a byte. Nothing is kept between calls, so they can come in any order.
 */
#include "core/bittorrent/wire/PeerWire.h"

#include <algorithm>
#include <cstring>

namespace mirelune {

// Needs four readable bytes at p. Going through unsigned char keeps a byte such as 0x80 from being
// sign-extended where char is signed.
uint32_t PeerWire::ReadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void PeerWire::AppendU32(std::string& out, uint32_t v) {
  // Each cast keeps the low 8 bits: 16384 (0x00004000) goes out as 00 00 40 00.
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  out.append(b, 4);
}

std::string PeerWire::Handshake(const Sha1Digest& infoHash, std::string_view peerId,
                                bool extensionProtocol, bool fast) {
  std::string out;
  out.reserve(kHandshakeLength);
  out.push_back(static_cast<char>(kProtocol.size()));
  out.append(kProtocol);
  out.append(8, '\0');
  // The length byte and the 19-byte name come first, so reserved byte 5 sits at 1 + 19 + 5 = 25.
  if (extensionProtocol) out[1 + kProtocol.size() + 5] = 0x10;
  if (fast) out[1 + kProtocol.size() + 7] = 0x04;
  out.append(reinterpret_cast<const char*>(infoHash.data()), infoHash.size());
  // A longer id is cut and a shorter one filled with zeros, which keeps the handshake at 68 bytes.
  std::string id(peerId.substr(0, 20));
  id.resize(20, '\0');
  out.append(id);
  return out;
}

std::string PeerWire::KeepAlive() { return std::string(4, '\0'); }

std::string PeerWire::Simple(PeerMessageId id) {
  std::string out;
  AppendU32(out, 1);
  out.push_back(static_cast<char>(id));
  return out;
}

std::string PeerWire::Have(uint32_t index) {
  std::string out;
  AppendU32(out, 5);
  out.push_back(static_cast<char>(PeerMessageId::kHave));
  AppendU32(out, index);
  return out;
}

std::string PeerWire::Bitfield(std::string_view bits) {
  std::string out;
  AppendU32(out, static_cast<uint32_t>(bits.size() + 1));
  out.push_back(static_cast<char>(PeerMessageId::kBitfield));
  out.append(bits);
  return out;
}

std::string PeerWire::Request(const BlockRequest& r) {
  std::string out;
  // The id and three 4-byte numbers: 1 + 12.
  AppendU32(out, 13);
  out.push_back(static_cast<char>(PeerMessageId::kRequest));
  AppendU32(out, r.index);
  AppendU32(out, r.begin);
  AppendU32(out, r.length);
  return out;
}

std::string PeerWire::Cancel(const BlockRequest& r) {
  std::string out;
  AppendU32(out, 13);
  out.push_back(static_cast<char>(PeerMessageId::kCancel));
  AppendU32(out, r.index);
  AppendU32(out, r.begin);
  AppendU32(out, r.length);
  return out;
}

std::string PeerWire::Reject(const BlockRequest& r) {
  std::string out;
  AppendU32(out, 13);
  out.push_back(static_cast<char>(PeerMessageId::kRejectRequest));
  AppendU32(out, r.index);
  AppendU32(out, r.begin);
  AppendU32(out, r.length);
  return out;
}

std::string PeerWire::PieceMessage(PeerMessageId id, uint32_t index) {
  std::string out;
  AppendU32(out, 5);
  out.push_back(static_cast<char>(id));
  AppendU32(out, index);
  return out;
}

std::vector<uint32_t> PeerWire::AllowedFastSet(uint32_t ipv4, const Sha1Digest& infoHash,
                                               uint32_t pieceCount, size_t k) {
  std::vector<uint32_t> set;
  if (pieceCount == 0) return set;
  // The loop below collects distinct indexes, so it would never end if k exceeded the number of
  // pieces.
  k = std::min<size_t>(k, pieceCount);
  std::string x;
  // 0x0A010203 and 0x0A0102FF both become 0x0A010200 here.
  AppendU32(x, ipv4 & 0xFFFFFF00u);
  x.append(reinterpret_cast<const char*>(infoHash.data()), infoHash.size());
  while (set.size() < k) {
    Sha1Digest d = Sha1Of(x);
    // Each round hashes the previous digest, whose 20 bytes give five candidate numbers.
    x.assign(reinterpret_cast<const char*>(d.data()), d.size());
    for (size_t i = 0; i < 5 && set.size() < k; ++i) {
      uint32_t index = ReadU32(x.data() + 4 * i) % pieceCount;
      if (std::find(set.begin(), set.end(), index) == set.end()) set.push_back(index);
    }
  }
  return set;
}

std::string PeerWire::PieceHeader(uint32_t index, uint32_t begin, uint32_t length) {
  std::string out;
  // The id and two numbers make 9, so a block of 16384 gives 16393. The data is counted but not
  // appended; it must follow on the wire.
  AppendU32(out, 9 + length);
  out.push_back(static_cast<char>(PeerMessageId::kPiece));
  AppendU32(out, index);
  AppendU32(out, begin);
  return out;
}

std::optional<PeerHandshake> PeerWire::ParseHandshake(std::string_view bytes) {
  if (bytes.size() != kHandshakeLength) return std::nullopt;
  if (static_cast<unsigned char>(bytes[0]) != kProtocol.size() ||
      bytes.substr(1, kProtocol.size()) != kProtocol)
    return std::nullopt;
  PeerHandshake h;
  // The hash starts after 1 + 19 + 8 = 28 bytes, the peer id 20 bytes later at 48.
  std::memcpy(h.infoHash.data(), bytes.data() + 28, 20);
  h.peerId = std::string(bytes.substr(48, 20));
  h.extensions = (static_cast<unsigned char>(bytes[20 + 5]) & 0x10) != 0;
  h.fast = (static_cast<unsigned char>(bytes[20 + 7]) & 0x04) != 0;
  return h;
}

std::optional<uint32_t> PeerWire::ParseHave(std::string_view payload) {
  if (payload.size() != 4) return std::nullopt;
  return ReadU32(payload.data());
}

std::optional<BlockRequest> PeerWire::ParseRequest(std::string_view payload) {
  if (payload.size() != 12) return std::nullopt;
  return BlockRequest{ReadU32(payload.data()), ReadU32(payload.data() + 4),
                      ReadU32(payload.data() + 8)};
}

std::optional<PieceBlock> PeerWire::ParsePiece(std::string_view payload) {
  // Exactly 8 bytes pass and give an empty block. The data is a view, so it lasts only as long as
  // the caller's payload.
  if (payload.size() < 8) return std::nullopt;
  return PieceBlock{ReadU32(payload.data()), ReadU32(payload.data() + 4), payload.substr(8)};
}

}  // namespace mirelune
