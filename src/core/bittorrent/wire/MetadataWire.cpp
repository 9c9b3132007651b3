/*
 * Writes and reads the extension messages and gathers the metadata they carry. Outgoing
 * dictionaries are built as text by the Append helpers and wrapped by Frame; incoming payloads
 * become a BencodeNode tree, from which the parsers copy the fields they know after checking their
 * range. MetadataAssembler needs SetSize before Add accepts a piece, and Check decides whether the
 * finished bytes are kept. BuildTorrentFile then puts raw info bytes into a torrent file.
 */
#include "core/bittorrent/wire/MetadataWire.h"

#include <algorithm>

#include "core/bittorrent/wire/BencodeScan.h"
#include "core/bittorrent/wire/PeerWire.h"
#include "core/bittorrent/wire/PexMessage.h"

namespace mirelune {
namespace {

// pos and nodes are references, so the whole recursion shares one cursor and one count. On false
// both pos and out may be left half-way, so the caller must throw them away.
bool ReadNode(std::string_view data, size_t& pos, int depth, size_t& nodes, BencodeNode& out) {
  if (++nodes > BencodeReader::kMaxNodes || pos >= data.size()) return false;
  char c = data[pos];
  if (c == 'i') {
    std::optional<int64_t> v = ReadBencodeInteger(data, pos);
    if (!v) return false;
    out.type = BencodeNode::Type::kInteger;
    out.integer = *v;
    return true;
  }
  if (c >= '0' && c <= '9') {
    BencodeString s = ReadBencodeString(data, pos);
    if (s.status != BencodeString::Status::kOk) return false;
    out.type = BencodeNode::Type::kString;
    out.text = s.text;
    return true;
  }
  if (c != 'l' && c != 'd') return false;
  // The outermost container has depth 0, so sixteen nested ones pass and the seventeenth is
  // refused; integers and strings have returned before this check.
  if (depth >= BencodeReader::kMaxDepth) return false;
  ++pos;
  out.type = c == 'l' ? BencodeNode::Type::kList : BencodeNode::Type::kDictionary;
  while (pos < data.size() && data[pos] != 'e') {
    if (out.type == BencodeNode::Type::kList) {
      BencodeNode item;
      if (!ReadNode(data, pos, depth + 1, nodes, item)) return false;
      out.items.push_back(std::move(item));
    } else {
      BencodeString key = ReadBencodeString(data, pos);
      if (key.status != BencodeString::Status::kOk) return false;
      BencodeNode value;
      if (!ReadNode(data, pos, depth + 1, nodes, value)) return false;
      // Key and value are stored together, and only once the value was read, so keys and values
      // keep the same length and index.
      out.keys.push_back(key.text);
      out.values.push_back(std::move(value));
    }
  }
  // The loop also ends when the data runs out; only a real 'e' may close the container.
  if (pos >= data.size()) return false;
  ++pos;  // 'e'
  return true;
}

void AppendString(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out.append(s);
}

void AppendInteger(std::string& out, int64_t v) {
  out += 'i';
  out += std::to_string(v);
  out += 'e';
}

// Length prefix, id 20 and the sub-id in front of body.
std::string Frame(uint8_t subId, std::string_view body) {
  std::string out;
  // The length counts the two id bytes as well as the body: a 25-byte dictionary gives 27.
  PeerWire::AppendU32(out, static_cast<uint32_t>(body.size() + 2));
  out.push_back(static_cast<char>(ExtensionWire::kMessageId));
  out.push_back(static_cast<char>(subId));
  out.append(body);
  return out;
}

std::string MetadataDictionary(MetadataMessage::Type type, uint32_t piece,
                               std::optional<uint64_t> totalSize) {
  // Bencode wants dictionary keys in sorted order, so a new key must go in at its sorted place. A
  // request for piece 0 comes out as d8:msg_typei0e5:piecei0ee.
  std::string d = "d";
  AppendString(d, "msg_type");
  AppendInteger(d, static_cast<int64_t>(type));
  AppendString(d, "piece");
  AppendInteger(d, piece);
  if (totalSize) {
    AppendString(d, "total_size");
    AppendInteger(d, static_cast<int64_t>(*totalSize));
  }
  d += 'e';
  return d;
}

}  // namespace

const BencodeNode* BencodeNode::Find(std::string_view key) const {
  if (type != Type::kDictionary) return nullptr;
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (keys[i] == key) return &values[i];
  }
  return nullptr;
}

std::optional<int64_t> BencodeNode::IntegerOf(std::string_view key) const {
  const BencodeNode* n = Find(key);
  if (n == nullptr || n->type != Type::kInteger) return std::nullopt;
  return n->integer;
}

std::optional<BencodeNode> BencodeReader::Read(std::string_view data, size_t& pos) {
  size_t nodes = 0;
  // Reading moves a copy, so a failed read leaves the caller's pos where it was.
  size_t at = pos;
  BencodeNode node;
  if (!ReadNode(data, at, 0, nodes, node)) return std::nullopt;
  pos = at;
  return node;
}

// The keys m, metadata_size, p, reqq and v are written in sorted order, and each optional one is
// skipped without disturbing the rest. Any addition has to keep that order.
std::string ExtensionWire::Handshake(int64_t metadataSize, std::string_view client,
                                     int64_t maxRequests, bool offerPex, uint16_t listenPort) {
  std::string d = "d";
  AppendString(d, "m");
  d += 'd';
  AppendString(d, "ut_metadata");
  AppendInteger(d, kOurMetadataId);
  if (offerPex) {
    AppendString(d, PexWire::kName);
    AppendInteger(d, PexWire::kOurPexId);
  }
  d += 'e';
  if (metadataSize > 0) {
    AppendString(d, "metadata_size");
    AppendInteger(d, metadataSize);
  }
  if (listenPort > 0) {
    AppendString(d, "p");
    AppendInteger(d, listenPort);
  }
  if (maxRequests > 0) {
    AppendString(d, "reqq");
    AppendInteger(d, maxRequests);
  }
  if (!client.empty()) {
    AppendString(d, "v");
    AppendString(d, client);
  }
  d += 'e';
  return Frame(kHandshakeId, d);
}

// Only a payload that is no dictionary fails as a whole. A field that is absent, of the wrong type
// or out of range just keeps its default, so one odd entry does not cost the others. Bytes after
// the dictionary are ignored here.
std::optional<ExtensionHandshake> ExtensionWire::ParseHandshake(std::string_view payload) {
  size_t pos = 0;
  std::optional<BencodeNode> root = BencodeReader::Read(payload, pos);
  if (!root || root->type != BencodeNode::Type::kDictionary) return std::nullopt;
  ExtensionHandshake h;
  if (const BencodeNode* m = root->Find("m"); m != nullptr) {
    std::optional<int64_t> id = m->IntegerOf("ut_metadata");
    // A sub-id must fit the one byte it travels in; 0 means "switched off".
    if (id && *id > 0 && *id <= 255) h.utMetadataId = *id;
    std::optional<int64_t> pex = m->IntegerOf(PexWire::kName);
    if (pex && *pex > 0 && *pex <= 255) h.utPexId = *pex;
  }
  std::optional<int64_t> port = root->IntegerOf("p");
  if (port && *port > 0 && *port <= 65535) h.listenPort = static_cast<uint16_t>(*port);
  std::optional<int64_t> reqq = root->IntegerOf("reqq");
  // A larger claim is cut, not refused: 250000 is taken as 100000.
  if (reqq && *reqq > 0) h.maxRequests = std::min<int64_t>(*reqq, 100000);
  std::optional<int64_t> size = root->IntegerOf("metadata_size");
  if (size && *size > 0) h.metadataSize = *size;
  if (const BencodeNode* v = root->Find("v"); v != nullptr && v->type == BencodeNode::Type::kString)
    h.client = std::string(v->text.substr(0, 64));
  return h;
}

std::string ExtensionWire::MetadataRequest(uint8_t peerMetadataId, uint32_t piece) {
  return Frame(peerMetadataId, MetadataDictionary(MetadataMessage::Type::kRequest, piece, {}));
}

std::string ExtensionWire::MetadataData(uint8_t peerMetadataId, uint32_t piece, uint64_t totalSize,
                                        std::string_view data) {
  std::string body = MetadataDictionary(MetadataMessage::Type::kData, piece, totalSize);
  // The piece follows the dictionary as raw bytes without a length of its own; ParseMetadata finds
  // it by where the dictionary ends.
  body.append(data);
  return Frame(peerMetadataId, body);
}

std::string ExtensionWire::MetadataReject(uint8_t peerMetadataId, uint32_t piece) {
  return Frame(peerMetadataId, MetadataDictionary(MetadataMessage::Type::kReject, piece, {}));
}

std::optional<MetadataMessage> ExtensionWire::ParseMetadata(std::string_view payload) {
  size_t pos = 0;
  std::optional<BencodeNode> root = BencodeReader::Read(payload, pos);
  if (!root || root->type != BencodeNode::Type::kDictionary) return std::nullopt;
  std::optional<int64_t> type = root->IntegerOf("msg_type");
  std::optional<int64_t> piece = root->IntegerOf("piece");
  // The ranges must be checked before the casts below: a piece of 4294967296 would otherwise wrap
  // to 0, and a type of 3 has no enumerator.
  if (!type || !piece || *type < 0 || *type > 2 || *piece < 0 || *piece > UINT32_MAX)
    return std::nullopt;
  MetadataMessage m;
  m.type = static_cast<MetadataMessage::Type>(*type);
  m.piece = static_cast<uint32_t>(*piece);
  if (m.type == MetadataMessage::Type::kData) {
    std::optional<int64_t> total = root->IntegerOf("total_size");
    if (!total || *total <= 0) return std::nullopt;
    m.totalSize = *total;
    // Read left pos just past the dictionary, so the rest is the piece. It is a view and lasts
    // only as long as the payload's bytes.
    m.data = payload.substr(pos);
  } else if (pos != payload.size()) {
    return std::nullopt;  // only data messages carry bytes after the dictionary
  }
  return m;
}

bool MetadataAssembler::SetSize(int64_t size) {
  if (size <= 0 || size > kMaxSize) return false;
  // Once a size is set, a peer telling the same one is fine and the pieces held stay; another size
  // is refused until Check drops the set.
  if (size_ != 0) return size == size_;
  size_ = size;
  bytes_.assign(static_cast<size_t>(size), '\0');
  // Rounds up so that a short last piece counts: 40000 bytes give (40000 + 16383) / 16384 = 3
  // pieces.
  missing_ = static_cast<uint32_t>((size + kPieceSize - 1) / kPieceSize);
  have_.assign(missing_, false);
  return true;
}

bool MetadataAssembler::Add(uint32_t piece, std::string_view data) {
  // have_ is empty until SetSize succeeds, so earlier pieces are refused. The check also keeps
  // begin below size_, without which the subtraction below could wrap.
  if (piece >= have_.size()) return false;
  uint64_t begin = static_cast<uint64_t>(piece) * kPieceSize;
  // For 40000 bytes, pieces 0 and 1 must be 16384 long and piece 2 exactly 40000 - 32768 = 7232.
  uint64_t length = std::min<uint64_t>(kPieceSize, static_cast<uint64_t>(size_) - begin);
  if (data.size() != length) return false;
  // A duplicate must leave before missing_ is lowered; counted twice, it would let Check hash a
  // set that still has a gap.
  if (have_[piece]) return true;
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin));
  have_[piece] = true;
  --missing_;
  return true;
}

MetadataAssembler::Result MetadataAssembler::Check() {
  if (size_ == 0 || missing_ != 0) return Result::kIncomplete;
  if (Sha1Of(bytes_) == infoHash_) return Result::kVerified;
  // The hash covers the whole set and cannot tell which piece was wrong, so all of them go. With
  // size_ back at 0, SetSize takes a new size, and pieces must be added again from the start.
  size_ = 0;
  bytes_.clear();
  have_.clear();
  missing_ = 0;
  return Result::kHashMismatch;
}

std::string BuildTorrentFile(std::string_view info, const std::vector<std::string>& trackers) {
  std::string out = "d";
  if (!trackers.empty()) {
    AppendString(out, "announce");
    AppendString(out, trackers.front());
    AppendString(out, "announce-list");
    out += 'l';
    for (const std::string& t : trackers) {
      out += 'l';
      AppendString(out, t);
      out += 'e';
    }
    out += 'e';
  }
  AppendString(out, "info");
  // Appended as it stands, since info is already a bencoded value; a changed byte would change the
  // info hash.
  out.append(info);
  out += 'e';
  return out;
}

}  // namespace mirelune
