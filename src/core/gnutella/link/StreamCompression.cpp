#include "core/gnutella/link/StreamCompression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace mirelune {
namespace {

// zlib counts in uInt: larger spans go in steps of this size.
constexpr size_t kMaxStep = 1u << 30;
constexpr size_t kDeflateChunk = 16 * 1024;

}  // namespace

struct StreamDeflater::State {
  z_stream z{};
  bool ready = false;
};

StreamDeflater::StreamDeflater() : state_(std::make_unique<State>()) {
  state_->ready = deflateInit(&state_->z, Z_DEFAULT_COMPRESSION) == Z_OK;
  failed_ = !state_->ready;
}

StreamDeflater::~StreamDeflater() {
  if (state_->ready) deflateEnd(&state_->z);
}

bool StreamDeflater::Compress(std::string_view plain, std::string* out) {
  if (failed_) return false;
  z_stream& z = state_->z;
  const size_t start = out->size();
  size_t offset = 0;
  for (;;) {
    const size_t step = std::min(plain.size() - offset, kMaxStep);
    const bool lastStep = offset + step == plain.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + offset));
    z.avail_in = static_cast<uInt>(step);
    // Until the flush is complete zlib fills every byte of room it is given.
    do {
      const size_t before = out->size();
      out->resize(before + kDeflateChunk);
      z.next_out = reinterpret_cast<Bytef*>(out->data() + before);
      z.avail_out = static_cast<uInt>(kDeflateChunk);
      const int result = deflate(&z, lastStep ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      out->resize(before + (kDeflateChunk - z.avail_out));
      // Z_BUF_ERROR only says no progress was possible: nothing was left to write.
      if (result != Z_OK && result != Z_BUF_ERROR) {
        failed_ = true;
        out->resize(start);
        return false;
      }
    } while (z.avail_out == 0);
    offset += step;
    if (lastStep) break;
  }
  plain_ += plain.size();
  compressed_ += out->size() - start;
  return true;
}

struct StreamInflater::State {
  z_stream z{};
  bool ready = false;
  std::string input;  // fed bytes; those before `consumed` were already inflated
  size_t consumed = 0;
};

StreamInflater::StreamInflater() : state_(std::make_unique<State>()) {
  state_->ready = inflateInit(&state_->z) == Z_OK;
  failed_ = !state_->ready;
}

StreamInflater::~StreamInflater() {
  if (state_->ready) inflateEnd(&state_->z);
}

void StreamInflater::Feed(const uint8_t* data, size_t length) {
  compressed_ += length;
  if (failed_ || length == 0) return;
  State& s = *state_;
  if (s.consumed > 0) {
    s.input.erase(0, s.consumed);
    s.consumed = 0;
  }
  s.input.append(reinterpret_cast<const char*>(data), length);
}

long StreamInflater::Inflate(uint8_t* out, size_t capacity) {
  if (failed_) return -1;
  State& s = *state_;
  z_stream& z = s.z;
  // zlib may still hold output of input it already took, so it is asked even with none left.
  const size_t room = std::min({capacity, kMaxStep, static_cast<size_t>(LONG_MAX)});
  if (room == 0) return 0;
  const size_t available = std::min(s.input.size() - s.consumed, kMaxStep);
  z.next_in = reinterpret_cast<Bytef*>(s.input.data() + s.consumed);
  z.avail_in = static_cast<uInt>(available);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int result = inflate(&z, Z_SYNC_FLUSH);
  s.consumed += available - z.avail_in;
  const size_t produced = room - z.avail_out;
  plain_ += produced;
  if (result == Z_OK || result == Z_BUF_ERROR) {  // Z_BUF_ERROR: more input is needed
    return static_cast<long>(produced);
  }
  // A corrupt stream, or one that ended (a link never ends its stream): what was inflated
  // before the fault is still handed out, and every later call reports it.
  failed_ = true;
  return produced > 0 ? static_cast<long>(produced) : -1;
}

size_t StreamInflater::Pending() const { return state_->input.size() - state_->consumed; }

}  // namespace mirelune
