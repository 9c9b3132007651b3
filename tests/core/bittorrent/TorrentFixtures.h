// Test fixtures for the BitTorrent side: a small bencode writer that builds torrent files from
// content made in the test, a fake controller for peer connections and a recording target.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/bittorrent/peer/PeerHost.h"
#include "core/bittorrent/peer/PiecePicker.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/common/Sha1.h"

namespace mirelune::test {

inline std::string BStr(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
inline std::string BInt(int64_t v) { return "i" + std::to_string(v) + "e"; }

// Deterministic content of n bytes that differs per seed.
inline std::string Content(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string PieceHashes(const std::string& content, int32_t pieceLength) {
  std::string out;
  for (size_t at = 0; at < content.size(); at += static_cast<size_t>(pieceLength)) {
    Sha1Digest d = Sha1Of(std::string_view(content).substr(at, static_cast<size_t>(pieceLength)));
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  return out;
}

struct FileSpec {
  std::vector<std::string> path;
  std::string content;
};

// The info dictionary alone (its SHA-1 is the info hash).
inline std::string InfoDict(const std::string& name, const std::string& content,
                            int32_t pieceLength, const std::vector<FileSpec>& files = {},
                            const std::string& extraAfterPieces = "") {
  std::string info = "d";
  if (!files.empty()) {
    info += BStr("files") + "l";
    for (const FileSpec& f : files) {
      info +=
          "d" + BStr("length") + BInt(static_cast<int64_t>(f.content.size())) + BStr("path") + "l";
      for (const std::string& p : f.path) info += BStr(p);
      info += "ee";
    }
    info += "e";
  } else {
    info += BStr("length") + BInt(static_cast<int64_t>(content.size()));
  }
  info += BStr("name") + BStr(name) + BStr("piece length") + BInt(pieceLength) + BStr("pieces") +
          BStr(PieceHashes(content, pieceLength)) + extraAfterPieces + "e";
  return info;
}

inline std::string TorrentBytes(const std::string& announce, const std::string& info) {
  return "d" + BStr("announce") + BStr(announce) + BStr("info") + info + "e";
}

inline std::string Concat(const std::vector<FileSpec>& files) {
  std::string all;
  for (const FileSpec& f : files) all += f.content;
  return all;
}

// A controller for one connection: pieces it has, pieces verified, partial pieces.
class FakeHost : public PeerHost {
 public:
  explicit FakeHost(const std::string& torrent) {
    meta.Parse(torrent);
    bits.assign((static_cast<size_t>(meta.PieceCount()) + 7) / 8, 0);
    picker.Reset(meta.PieceCount(), meta.PieceLength(), meta.TotalLength());
  }

  const TorrentMetainfo& Meta() const override { return meta; }
  const std::vector<uint8_t>& OwnBitfield() const override { return bits; }
  int32_t PiecesHad() const override { return static_cast<int32_t>(stored.size()); }
  bool PieceWanted(int32_t index) const override {
    return index >= 0 && index < meta.PieceCount() && stored.count(index) == 0 &&
           skipped.count(index) == 0;
  }
  PiecePicker& Picker() override { return picker; }
  void PieceVerified(const char* data, int32_t length, int32_t index) override {
    verified.push_back(index);
    Own(index, std::string(data, static_cast<size_t>(length)));
  }
  bool ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) override {
    auto it = stored.find(index);
    if (it == stored.end() || uint64_t{begin} + length > it->second.size()) return false;
    it->second.copy(buffer, length, begin);
    return true;
  }
  void BanPeer(const std::string& peer) override { banned.push_back(peer); }
  std::chrono::milliseconds SnubTime() const override { return snubTime; }
  void AddUploaded(uint64_t bytes) override { uploaded += bytes; }

  void Own(int32_t index, std::string bytes) {
    stored[index] = std::move(bytes);
    bits[static_cast<size_t>(index) / 8] |= static_cast<uint8_t>(0x80 >> (index % 8));
  }

  TorrentMetainfo meta;
  std::vector<uint8_t> bits;
  std::map<int32_t, std::string> stored;
  std::set<int32_t> skipped;
  std::vector<int32_t> verified;
  std::vector<std::string> banned;
  PiecePicker picker;
  std::chrono::milliseconds snubTime{std::chrono::seconds(60)};
  uint64_t uploaded = 0;
};

// Keeps every message it gets.
class RecordingTarget : public MessageTarget {
 public:
  using MessageTarget::MessageTarget;
  std::vector<Message> messages;
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const Message& m : messages)
      if (m.id == MessageId::WM_DOWNLOAD_STATUS) out.push_back(m.Text());
    return out;
  }

 protected:
  intptr_t OnMessage(Message& m) override {
    messages.push_back(m);
    return 0;
  }
};

// One message our side sent, as the far end read it.
struct WireMessage {
  int id;  // -1 keep-alive, -2 handshake
  std::string payload;
};

// The sub-id and the rest of the payload of one framed message with id 20 that fills `message`
// alone; nullopt when the bytes are anything else.
inline std::optional<std::pair<uint8_t, std::string>> UnframeExtension(const std::string& message) {
  PeerFrameReader reader(1 << 20, 65536);
  reader.SkipHandshake();
  if (!reader.Append(message)) return std::nullopt;
  PeerFrame f = reader.Next();
  if (f.kind != PeerFrame::Kind::kMessage || f.id != 20 || f.body.empty() || reader.Buffered() != 0)
    return std::nullopt;
  return std::make_pair(static_cast<uint8_t>(f.body[0]), std::string(f.body.substr(1)));
}

// Reads what the socket holds now (without waiting) into reader and returns the whole frames;
// *closed is set once the other side has closed.
inline std::vector<WireMessage> TakeMessages(int fd, PeerFrameReader& reader, bool* closed) {
  std::vector<WireMessage> out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
      *closed = true;
      break;
    }
    reader.Append(std::string_view(buffer, static_cast<size_t>(n)));
    for (;;) {
      PeerFrame f = reader.Next();
      if (f.kind == PeerFrame::Kind::kNeedMore || f.kind == PeerFrame::Kind::kError) break;
      if (f.kind == PeerFrame::Kind::kHandshake) out.push_back({-2, std::string(f.body)});
      if (f.kind == PeerFrame::Kind::kKeepAlive) out.push_back({-1, {}});
      if (f.kind == PeerFrame::Kind::kMessage) out.push_back({f.id, std::string(f.body)});
    }
  }
  return out;
}

}  // namespace mirelune::test
