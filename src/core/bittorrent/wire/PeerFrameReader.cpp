/*
 * Cuts a received byte stream into a handshake and then length-prefixed messages. Bytes enter
 * through Space and Commit, or through Append, and Next takes out one frame per call from the
 * unread range between start_ and end_. Frame bodies are views into the buffer, so they must be
 * used before the next Space or Append, which may move the bytes.
 */
#include "core/bittorrent/wire/PeerFrameReader.h"

#include <cstdio>
#include <cstring>

#include "core/bittorrent/wire/PeerWire.h"

namespace mirelune {

// Leaves receiveSize bytes free after compaction even when a message of the largest length, with
// its 4-byte prefix, is still incomplete.
PeerFrameReader::PeerFrameReader(size_t maxMessageLength, size_t receiveSize)
    : buffer_(maxMessageLength + 4 + receiveSize), maxMessageLength_(maxMessageLength) {}

void PeerFrameReader::Compact() {
  if (start_ == 0) return;
  if (start_ < end_) std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
}

char* PeerFrameReader::Space() {
  Compact();
  return buffer_.data() + end_;
}

void PeerFrameReader::Commit(size_t n) {
  if (n > buffer_.size() - end_) n = buffer_.size() - end_;
  end_ += n;
}

bool PeerFrameReader::Append(std::string_view bytes) {
  char* space = Space();
  if (bytes.size() > SpaceSize()) return false;
  std::memcpy(space, bytes.data(), bytes.size());
  Commit(bytes.size());
  return true;
}

PeerFrame PeerFrameReader::Next() {
  PeerFrame f;
  // An error is final: the stream has lost its frame boundaries, so later calls repeat it.
  if (!error_.empty()) {
    f.kind = PeerFrame::Kind::kError;
    f.error = error_;
    return f;
  }
  size_t have = end_ - start_;
  const char* p = buffer_.data() + start_;
  if (expectHandshake_) {
    // The first byte is enough to reject a stream, without waiting for a full handshake.
    if (have >= 1 && static_cast<unsigned char>(p[0]) != PeerWire::kProtocol.size()) {
      error_ = "not a handshake";
    } else if (have >= PeerWire::kHandshakeLength) {
      f.kind = PeerFrame::Kind::kHandshake;
      f.body = std::string_view(p, PeerWire::kHandshakeLength);
      start_ += PeerWire::kHandshakeLength;
      expectHandshake_ = false;
      return f;
    } else {
      return f;
    }
  } else {
    if (have < 4) return f;
    uint32_t length = PeerWire::ReadU32(p);
    if (length == 0) {
      start_ += 4;
      f.kind = PeerFrame::Kind::kKeepAlive;
      return f;
    }
    if (length > maxMessageLength_) {
      char text[80];
      std::snprintf(text, sizeof text, "message length %u over the limit %zu", length,
                    maxMessageLength_);
      error_ = text;
    } else {
      // A length of 5 needs 9 buffered bytes: the prefix, the id at p[4] and 4 body bytes. Until
      // then nothing is consumed.
      if (have - 4 < length) return f;
      f.kind = PeerFrame::Kind::kMessage;
      f.id = static_cast<uint8_t>(p[4]);
      f.body = std::string_view(p + 5, length - 1);
      start_ += 4 + length;
      return f;
    }
  }
  f.kind = PeerFrame::Kind::kError;
  f.error = error_;
  return f;
}

}  // namespace mirelune
