// Cuts the byte stream of a peer connection into whole frames: first the 68-byte handshake, then
// length-prefixed messages. Bytes of an incomplete frame are kept until the rest arrives; a
// length above the limit is an error, never a reason to buffer more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct PeerFrame {
  enum class Kind { kNeedMore, kHandshake, kKeepAlive, kMessage, kError };
  Kind kind = Kind::kNeedMore;
  uint8_t id = 0;         // kMessage
  std::string_view body;  // kHandshake: the 68 bytes; kMessage: the payload after the id
  std::string error;      // kError
};

class PeerFrameReader {
 public:
  // maxMessageLength bounds the length prefix (the id and payload); the buffer is sized for one
  // such message plus a receive of receiveSize bytes.
  PeerFrameReader(size_t maxMessageLength, size_t receiveSize);

  // Room for at least `receiveSize` more bytes at the end of what is kept; write into it and
  // Commit the count. Invalidates the views of earlier frames.
  char* Space();
  size_t SpaceSize() const { return buffer_.size() - end_; }
  void Commit(size_t n);
  // Same as Space + memcpy + Commit (for tests and small inputs); bytes beyond the space are
  // refused with false.
  bool Append(std::string_view bytes);

  // The next whole frame. After kError the reader stays in error.
  PeerFrame Next();
  size_t Buffered() const { return end_ - start_; }
  void SkipHandshake() { expectHandshake_ = false; }

 private:
  void Compact();

  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t maxMessageLength_;
  bool expectHandshake_ = true;
  std::string error_;
};

}  // namespace mirelune
