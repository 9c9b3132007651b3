// The compressed direction of a node connection after "Content-Encoding: deflate": one zlib
// stream (RFC 1950) per direction, flushed with a sync flush after each batch so that the peer
// can decode every message at once. Both ends count plain and compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirelune {

class StreamDeflater {
 public:
  StreamDeflater();
  ~StreamDeflater();
  StreamDeflater(const StreamDeflater&) = delete;
  StreamDeflater& operator=(const StreamDeflater&) = delete;

  // Appends to out the compressed form of plain followed by a sync flush. False when zlib
  // fails (the stream is then unusable).
  bool Compress(std::string_view plain, std::string* out);

  uint64_t PlainBytes() const { return plain_; }
  uint64_t CompressedBytes() const { return compressed_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t plain_ = 0;
  uint64_t compressed_ = 0;
  bool failed_ = false;
};

// Inflates what arrives in bounded steps: Feed keeps the compressed bytes, Inflate writes at
// most `capacity` plain bytes per call, so a small input that inflates to gigabytes never has
// to be held at once.
class StreamInflater {
 public:
  StreamInflater();
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  void Feed(const uint8_t* data, size_t length);
  // Plain bytes written to out[0, capacity): 0 when nothing more can be produced from what was
  // fed; -1 when the stream is corrupt or ended (a compressed link never ends its stream).
  long Inflate(uint8_t* out, size_t capacity);
  // Compressed bytes fed but not yet consumed.
  size_t Pending() const;

  uint64_t PlainBytes() const { return plain_; }
  uint64_t CompressedBytes() const { return compressed_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t plain_ = 0;
  uint64_t compressed_ = 0;
  bool failed_ = false;
};

}  // namespace mirelune
