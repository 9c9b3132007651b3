/*
 * Turns datagrams into checked messages and messages into datagrams. Parse decodes the packet into
 * a tree of Value nodes whose strings are views into it, then reads y to choose ParseQuery,
 * ParseReply or ParseError, which copy the wanted fields into a Message, so the result outlives
 * the packet. A failed check discards the message as a whole. The encoders build no tree: they
 * append bencoded text directly, with keys written in the sorted order that bencoding requires.
 * Addresses keep network byte order throughout, and ports are converted to host order.
 */
#include "core/bittorrent/dht/Krpc.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <memory>

#include "core/bittorrent/wire/BencodeScan.h"

namespace mirelune::dht {
namespace {

constexpr size_t kMaxTransaction = 16;
constexpr size_t kMaxToken = 64;
constexpr size_t kMaxErrorText = 256;

// A decoded value: what a KRPC message can hold, nothing more.
struct Value {
  enum class Type { kInt, kString, kList, kDict };
  Type type = Type::kInt;
  int64_t integer = 0;
  // Points into the packet, as the dict keys do, so a tree is valid only while the packet's bytes
  // are.
  std::string_view text;
  std::vector<Value> list;
  std::map<std::string_view, Value> dict;

  // Null when the key is absent and also for a value that is no dictionary, since its dict is
  // empty.
  const Value* Get(std::string_view key) const {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
  }
};

// Reads one value at pos and, on success, leaves pos just after it. Depth counts the containers
// around the value: with the root at 0, r is at 1, values at 2 and its peers at 3. A container at
// depth 4 is refused, which bounds the recursion on deeply nested input.
bool Decode(std::string_view data, size_t& pos, int depth, Value& out) {
  if (pos >= data.size()) return false;
  const char c = data[pos];
  if (c == 'i') {
    std::optional<int64_t> n = ReadBencodeInteger(data, pos);
    if (!n) return false;
    out.type = Value::Type::kInt;
    out.integer = *n;
    return true;
  }
  if (c == 'l' || c == 'd') {
    if (depth >= kMaxDepth) return false;
    ++pos;
    out.type = c == 'l' ? Value::Type::kList : Value::Type::kDict;
    while (pos < data.size() && data[pos] != 'e') {
      if (c == 'l') {
        out.list.emplace_back();
        if (!Decode(data, pos, depth + 1, out.list.back())) return false;
        continue;
      }
      BencodeString key = ReadBencodeString(data, pos);
      if (key.status != BencodeString::Status::kOk) return false;
      Value value;
      if (!Decode(data, pos, depth + 1, value)) return false;
      // A repeated key keeps its last value; key order is not checked.
      out.dict.insert_or_assign(key.text, std::move(value));
    }
    // The loop also ends when the data runs out, and then the closing e is missing.
    if (pos >= data.size()) return false;
    ++pos;
    return true;
  }
  BencodeString s = ReadBencodeString(data, pos);
  if (s.status != BencodeString::Status::kOk) return false;
  out.type = Value::Type::kString;
  out.text = s.text;
  return true;
}

// Takes null so that the result of Get can be passed straight in; absent, mistyped and overlong
// values all come back as nullopt. An empty string passes.
std::optional<std::string_view> StringOf(const Value* v, size_t maxSize) {
  if (v == nullptr || v->type != Value::Type::kString || v->text.size() > maxSize) return {};
  return v->text;
}

bool IdOf(const Value* v, NodeId& out) {
  if (v == nullptr || v->type != Value::Type::kString || v->text.size() != kIdSize) return false;
  std::memcpy(out.data(), v->text.data(), kIdSize);
  return true;
}

uint32_t ReadAddress(const char* p) {
  uint32_t a;
  std::memcpy(&a, p, 4);
  return a;
}

uint16_t ReadPort(const char* p) {
  // The casts stop a negative char from spreading its sign bit: bytes 0x1A 0xE1 give 26 * 256 +
  // 225 = 6881.
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

void AppendString(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

void AppendInt(std::string& out, int64_t n) {
  out += 'i';
  out += std::to_string(n);
  out += 'e';
}

std::string_view IdView(const NodeId& id) {
  return {reinterpret_cast<const char*>(id.data()), id.size()};
}

// d1:ad<args>e1:q<method>1:t<t>1:y1:qe, args already encoded in key order.
std::string Query(std::string_view transaction, std::string_view method, std::string_view args) {
  std::string out = "d1:ad";
  out += args;
  out += "e1:q";
  AppendString(out, method);
  out += "1:t";
  AppendString(out, transaction);
  out += "1:y1:qe";
  return out;
}

std::string IdArg(const NodeId& self) {
  // id sorts before implied_port, info_hash and target, so the query encoders can start with it
  // and append the rest.
  std::string args = "2:id";
  AppendString(args, IdView(self));
  return args;
}

void PutAddress(std::string& out, uint32_t address, uint16_t port) {
  char bytes[6];
  std::memcpy(bytes, &address, 4);
  bytes[4] = static_cast<char>(port >> 8);
  bytes[5] = static_cast<char>(port & 0xff);
  out.append(bytes, 6);
}

Method MethodOf(std::string_view name) {
  if (name == "ping") return Method::kPing;
  if (name == "find_node") return Method::kFindNode;
  if (name == "get_peers") return Method::kGetPeers;
  if (name == "announce_peer") return Method::kAnnouncePeer;
  return Method::kUnknown;
}

bool ParseQuery(const Value& root, Message& m) {
  auto method = StringOf(root.Get("q"), 32);
  const Value* args = root.Get("a");
  if (!method || args == nullptr || args->type != Value::Type::kDict) return false;
  m.method = MethodOf(*method);
  // An unknown method gets this far as well, but it still needs a valid id.
  if (!IdOf(args->Get("id"), m.id)) return false;
  switch (m.method) {
    case Method::kFindNode:
      return IdOf(args->Get("target"), m.target);
    case Method::kGetPeers:
      return IdOf(args->Get("info_hash"), m.infoHash);
    case Method::kAnnouncePeer: {
      if (!IdOf(args->Get("info_hash"), m.infoHash)) return false;
      auto token = StringOf(args->Get("token"), kMaxToken);
      if (!token) return false;
      m.token = *token;
      // With implied_port set, the port may be absent or out of range and m.port stays 0;
      // otherwise it has to be 1 to 65535. A port of 70000 passes with implied_port 1 and fails
      // with 0.
      const Value* implied = args->Get("implied_port");
      m.impliedPort = implied != nullptr && implied->type == Value::Type::kInt &&
                      implied->integer != 0;
      const Value* port = args->Get("port");
      if (port != nullptr && port->type == Value::Type::kInt && port->integer > 0 &&
          port->integer <= 65535) {
        m.port = static_cast<uint16_t>(port->integer);
      } else if (!m.impliedPort) {
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// A reply does not name its method, so any of the optional fields is accepted here, but one that
// is present and malformed fails the whole reply.
bool ParseReply(const Value& root, Message& m) {
  const Value* r = root.Get("r");
  if (r == nullptr || r->type != Value::Type::kDict) return false;
  if (!IdOf(r->Get("id"), m.id)) return false;
  if (const Value* nodes = r->Get("nodes")) {
    auto bytes = StringOf(nodes, kMaxNodes * kCompactNodeSize);
    if (!bytes) return false;
    auto parsed = ParseCompactNodes(*bytes);
    if (!parsed) return false;
    m.nodes = std::move(*parsed);
  }
  if (const Value* token = r->Get("token")) {
    auto t = StringOf(token, kMaxToken);
    if (!t) return false;
    m.token = *t;
  }
  if (const Value* values = r->Get("values")) {
    if (values->type != Value::Type::kList || values->list.size() > kMaxValues) return false;
    for (const Value& v : values->list) {
      if (v.type != Value::Type::kString || v.text.size() != kCompactPeerSize) return false;
      m.values.push_back({ReadAddress(v.text.data()), ReadPort(v.text.data() + 4)});
    }
  }
  return true;
}

bool ParseError(const Value& root, Message& m) {
  const Value* e = root.Get("e");
  // The size is checked before indexing; items after the code and text are ignored.
  if (e == nullptr || e->type != Value::Type::kList || e->list.size() < 2) return false;
  if (e->list[0].type != Value::Type::kInt || e->list[1].type != Value::Type::kString) return false;
  if (e->list[0].integer < 0 || e->list[0].integer > 999) return false;
  m.errorCode = static_cast<int>(e->list[0].integer);
  m.errorText = std::string(e->list[1].text.substr(0, kMaxErrorText));
  return true;
}

}  // namespace

std::optional<Message> Parse(std::string_view packet) {
  if (packet.empty() || packet.size() > kMaxPacket || packet[0] != 'd') return {};
  Value root;
  size_t pos = 0;
  if (!Decode(packet, pos, 0, root) || root.type != Value::Type::kDict) return {};
  Message m;
  auto transaction = StringOf(root.Get("t"), kMaxTransaction);
  auto kind = StringOf(root.Get("y"), 1);
  // StringOf lets an empty y through, and reading its first character needs one to be there.
  if (!transaction || !kind || kind->size() != 1) return {};
  m.transaction = *transaction;
  bool ok = false;
  switch ((*kind)[0]) {
    case 'q':
      m.kind = Message::Kind::kQuery;
      ok = ParseQuery(root, m);
      break;
    case 'r':
      m.kind = Message::Kind::kReply;
      ok = ParseReply(root, m);
      break;
    case 'e':
      m.kind = Message::Kind::kError;
      ok = ParseError(root, m);
      break;
    default:
      break;
  }
  if (!ok) return {};
  return m;
}

std::string EncodePing(std::string_view transaction, const NodeId& self) {
  return Query(transaction, "ping", IdArg(self));
}

std::string EncodeFindNode(std::string_view transaction, const NodeId& self, const NodeId& target) {
  std::string args = IdArg(self);
  args += "6:target";
  AppendString(args, IdView(target));
  return Query(transaction, "find_node", args);
}

std::string EncodeGetPeers(std::string_view transaction, const NodeId& self,
                           const NodeId& infoHash) {
  std::string args = IdArg(self);
  args += "9:info_hash";
  AppendString(args, IdView(infoHash));
  return Query(transaction, "get_peers", args);
}

std::string EncodeAnnouncePeer(std::string_view transaction, const NodeId& self,
                               const NodeId& infoHash, uint16_t port, std::string_view token,
                               bool impliedPort) {
  // Key order here is id, implied_port, info_hash, port, token. The port is written even when
  // implied_port is 1.
  std::string args = IdArg(self);
  args += "12:implied_port";
  AppendInt(args, impliedPort ? 1 : 0);
  args += "9:info_hash";
  AppendString(args, IdView(infoHash));
  args += "4:port";
  AppendInt(args, port);
  args += "5:token";
  AppendString(args, token);
  return Query(transaction, "announce_peer", args);
}

std::string EncodeReply(std::string_view transaction, const NodeId& self,
                        const std::vector<Contact>& nodes, std::string_view token,
                        const std::vector<PeerAddress>& values) {
  // Opens the outer dictionary and r; the keys inside follow as id, nodes, token, values, and the
  // e before 1:t closes r.
  std::string out = "d1:rd2:id";
  AppendString(out, IdView(self));
  if (!nodes.empty()) {
    out += "5:nodes";
    AppendString(out, CompactNodes(nodes));
  }
  if (!token.empty()) {
    out += "5:token";
    AppendString(out, token);
  }
  if (!values.empty()) {
    out += "6:valuesl";
    // Each peer is its own string: 6: followed by four address bytes and two port bytes.
    for (const PeerAddress& p : values) {
      std::string entry;
      PutAddress(entry, p.address, p.port);
      AppendString(out, entry);
    }
    out += 'e';
  }
  out += "e1:t";
  AppendString(out, transaction);
  out += "1:y1:re";
  return out;
}

std::string EncodeError(std::string_view transaction, int code, std::string_view text) {
  // Code 204 with text x gives d1:eli204e1:xe1:t and so on: one e ends the integer, the next the
  // list.
  std::string out = "d1:eli";
  out += std::to_string(code);
  out += 'e';
  AppendString(out, text);
  out += "e1:t";
  AppendString(out, transaction);
  out += "1:y1:ee";
  return out;
}

std::string CompactNodes(const std::vector<Contact>& nodes) {
  std::string out;
  out.reserve(nodes.size() * kCompactNodeSize);
  for (const Contact& c : nodes) {
    out += IdView(c.id);
    PutAddress(out, c.address, c.port);
  }
  return out;
}

std::optional<std::vector<Contact>> ParseCompactNodes(std::string_view bytes) {
  // Whole entries keep the reads below inside bytes: a length of 52 gives contacts at offsets 0
  // and 26. Empty input yields an empty list, not nullopt.
  if (bytes.size() % kCompactNodeSize != 0) return {};
  std::vector<Contact> nodes;
  for (size_t i = 0; i < bytes.size(); i += kCompactNodeSize) {
    Contact c;
    std::memcpy(c.id.data(), bytes.data() + i, kIdSize);
    c.address = ReadAddress(bytes.data() + i + kIdSize);
    c.port = ReadPort(bytes.data() + i + kIdSize + 4);
    nodes.push_back(c);
  }
  return nodes;
}

}  // namespace mirelune::dht
