/*
 * Translates between bencoded peer exchange dictionaries and lists of PexPeer. Parse reads the
 * payload into a node tree, takes both lists out with ReadList and then lays the flag bytes over
 * the added peers by position. Build writes the dictionary text by hand and frames it last,
 * because the prefix needs its final size. Addresses are copied as raw bytes in both directions,
 * while ports are converted to and from big-endian.
 */
#include "core/bittorrent/wire/PexMessage.h"

#include <algorithm>
#include <cstring>

#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PeerWire.h"

namespace mirelune {
namespace {

// The peers of a compact list, at most PexWire::kMaxPeers; nullopt when the key holds no string
// or a length that is not a whole number of entries. An absent key is an empty list.
std::optional<std::vector<PexPeer>> ReadList(const BencodeNode& root, std::string_view key) {
  std::vector<PexPeer> peers;
  const BencodeNode* n = root.Find(key);
  if (n == nullptr) return peers;
  if (n->type != BencodeNode::Type::kString || n->text.size() % PexWire::kEntrySize != 0)
    return std::nullopt;
  // The length check covered the whole string, but only the first entries are converted: 600 bytes
  // are 100 entries, of which 50 are kept.
  const size_t count = std::min(n->text.size() / PexWire::kEntrySize, PexWire::kMaxPeers);
  for (size_t i = 0; i < count; ++i) {
    const auto* e =
        reinterpret_cast<const unsigned char*>(n->text.data() + i * PexWire::kEntrySize);
    PexPeer p;
    // The four address bytes stay in the order they came: network order.
    std::memcpy(&p.address, e, 4);
    // The bytes 0x1A 0xE1 give port 6881.
    p.port = static_cast<uint16_t>((e[4] << 8) | e[5]);
    peers.push_back(p);
  }
  return peers;
}

void AppendString(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out.append(s);
}

void AppendCompact(std::string& out, const std::vector<PexPeer>& peers) {
  // This cut must stay the same as the one Build applies to the flags, or "added.f" would no
  // longer match the number of entries in "added".
  const size_t count = std::min(peers.size(), PexWire::kMaxPeers);
  out += std::to_string(count * PexWire::kEntrySize);
  out += ':';
  for (size_t i = 0; i < count; ++i) {
    char e[PexWire::kEntrySize];
    std::memcpy(e, &peers[i].address, 4);
    e[4] = static_cast<char>(peers[i].port >> 8);
    e[5] = static_cast<char>(peers[i].port & 0xFF);
    out.append(e, sizeof e);
  }
}

}  // namespace

std::optional<PexMessage> PexWire::Parse(std::string_view payload) {
  size_t pos = 0;
  std::optional<BencodeNode> root = BencodeReader::Read(payload, pos);
  // Bytes left over after the dictionary also reject the message.
  if (!root || root->type != BencodeNode::Type::kDictionary || pos != payload.size())
    return std::nullopt;
  std::optional<std::vector<PexPeer>> added = ReadList(*root, "added");
  std::optional<std::vector<PexPeer>> dropped = ReadList(*root, "dropped");
  if (!added || !dropped) return std::nullopt;
  if (const BencodeNode* f = root->Find("added.f"); f != nullptr) {
    const BencodeNode* a = root->Find("added");
    // The flags are counted against the entries as sent, not against the list already cut by
    // ReadList: 80 peers need 80 flag bytes although 50 peers are kept. Without "added", only an
    // empty flags string passes.
    const size_t entries = a == nullptr ? 0 : a->text.size() / kEntrySize;
    if (f->type != BencodeNode::Type::kString || f->text.size() != entries) return std::nullopt;
    // The kept peers are never more than the entries just compared, so the index stays inside the
    // flags string.
    for (size_t i = 0; i < added->size(); ++i) (*added)[i].flags = static_cast<uint8_t>(f->text[i]);
  }
  return PexMessage{std::move(*added), std::move(*dropped)};
}

std::string PexWire::Build(uint8_t peerPexId, const std::vector<PexPeer>& added,
                           const std::vector<PexPeer>& dropped) {
  // Keys in sorted order, as bencoded dictionaries want them.
  std::string d = "d";
  AppendString(d, "added");
  AppendCompact(d, added);
  AppendString(d, "added.f");
  const size_t count = std::min(added.size(), kMaxPeers);
  d += std::to_string(count);
  d += ':';
  for (size_t i = 0; i < count; ++i) d.push_back(static_cast<char>(added[i].flags));
  AppendString(d, "dropped");
  AppendCompact(d, dropped);
  d += 'e';
  std::string out;
  // The 2 stands for the message id and the sub-id in front of the dictionary.
  PeerWire::AppendU32(out, static_cast<uint32_t>(d.size() + 2));
  out.push_back(static_cast<char>(ExtensionWire::kMessageId));
  out.push_back(static_cast<char>(peerPexId));
  out += d;
  return out;
}

}  // namespace mirelune
