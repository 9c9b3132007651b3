// Peer wire frames. Input: the message length limit (two bytes, at least 68), the receive size (one
// byte), whether the handshake is skipped, a count byte c and c read sizes, then the byte stream.
// The stream is read in those sizes the way a connection does (into the reader's space) and must
// give the same frames as when it arrives whole; the reader always has room for a whole receive.
// The payloads are read as have, request and piece messages and the handshake as a handshake, and
// what reads is written again with the sending side's builders.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/bittorrent/wire/PeerFrameReader.h"
#include "core/bittorrent/wire/PeerWire.h"

namespace {

using namespace mirelune;

struct Frame {
  PeerFrame::Kind kind;
  uint8_t id;
  std::string body;
  bool operator==(const Frame&) const = default;
};

void CheckPayload(const PeerFrame& f) {
  if (f.kind == PeerFrame::Kind::kHandshake) {
    FUZZ_CHECK(f.body.size() == PeerWire::kHandshakeLength);
    const auto h = PeerWire::ParseHandshake(f.body);
    FUZZ_CHECK(h.has_value() ==
               (f.body.substr(1, PeerWire::kProtocol.size()) == PeerWire::kProtocol));
    if (h) {
      // Written again it differs at most in the eight reserved bytes.
      const std::string again = PeerWire::Handshake(h->infoHash, h->peerId);
      FUZZ_CHECK(again.substr(0, 20) == f.body.substr(0, 20));
      FUZZ_CHECK(again.substr(28) == f.body.substr(28));
    }
    return;
  }
  if (f.kind != PeerFrame::Kind::kMessage) return;
  switch (static_cast<PeerMessageId>(f.id)) {
    case PeerMessageId::kHave:
      if (const auto have = PeerWire::ParseHave(f.body)) {
        FUZZ_CHECK(PeerWire::Have(*have).substr(5) == f.body);
      }
      break;
    case PeerMessageId::kRequest:
    case PeerMessageId::kCancel:
      if (const auto request = PeerWire::ParseRequest(f.body)) {
        FUZZ_CHECK(PeerWire::Request(*request).substr(5) == f.body);
      }
      break;
    case PeerMessageId::kPiece:
      if (const auto piece = PeerWire::ParsePiece(f.body)) {
        FUZZ_CHECK(piece->data.size() + 8 == f.body.size());
        const std::string header = PeerWire::PieceHeader(piece->index, piece->begin,
                                                         static_cast<uint32_t>(piece->data.size()));
        FUZZ_CHECK(header.substr(5) == f.body.substr(0, 8));
      }
      break;
    default:
      break;
  }
}

// Reads every frame there is; false once the reader reports an error.
bool Drain(PeerFrameReader& reader, std::vector<Frame>& out) {
  for (;;) {
    const PeerFrame f = reader.Next();
    if (f.kind == PeerFrame::Kind::kNeedMore) return true;
    CheckPayload(f);
    out.push_back({f.kind, f.id, std::string(f.body)});
    if (f.kind == PeerFrame::Kind::kError) {
      FUZZ_CHECK(!f.error.empty());
      FUZZ_CHECK(reader.Next().kind == PeerFrame::Kind::kError);
      return false;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBytes in(data, size);
  // The limit is never below a handshake's length: a connection's is a block and more.
  const size_t maxMessage = in.U16() % 1024 + PeerWire::kHandshakeLength;
  const size_t receiveSize = in.U8() % 64 + 1;
  const bool skipHandshake = in.Bool();
  std::vector<size_t> reads(in.U8() % 16);
  for (size_t& r : reads) r = in.U8() + 1;
  const std::string_view stream = in.Rest();

  std::vector<Frame> whole;
  {
    PeerFrameReader reader(maxMessage, stream.size() + 1);
    if (skipHandshake) reader.SkipHandshake();
    FUZZ_CHECK(reader.Append(stream));
    Drain(reader, whole);
  }

  std::vector<Frame> cut;
  PeerFrameReader reader(maxMessage, receiveSize);
  if (skipHandshake) reader.SkipHandshake();
  size_t at = 0;
  for (size_t next = 0; at < stream.size(); ++next) {
    char* space = reader.Space();
    // Kept bytes are less than one frame, so a whole receive always fits behind them.
    FUZZ_CHECK(reader.SpaceSize() >= receiveSize);
    size_t n = reads.empty() ? receiveSize : reads[next % reads.size()];
    n = std::min({n, receiveSize, reader.SpaceSize(), stream.size() - at});
    std::memcpy(space, stream.data() + at, n);
    reader.Commit(n);
    at += n;
    if (!Drain(reader, cut)) break;
  }
  FUZZ_CHECK(cut == whole);
  return 0;
}
