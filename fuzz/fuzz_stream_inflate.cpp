// The inflating side of a compressed node link. Input: a byte c (room per call: c % 64 + 1), a
// byte s (piece size: s + 1), then the received stream. The stream is fed in pieces and inflated
// with that small room after each piece: no call may write past its room, and what comes out
// must be what zlib makes of the whole stream at once (all of it when the link did not fail,
// a beginning of it when it did).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/link/StreamCompression.h"

namespace {

using namespace mirelune;

// A quarter megabyte of output is plenty to compare (deflate expands up to about a thousand
// times, so a few kilobytes of input reach it).
constexpr size_t kMaxOutput = 1 << 18;

// What zlib makes of the whole stream in one go, up to kMaxOutput bytes: everything it could
// inflate before an error or the end of the input.
std::string Reference(std::string_view stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  std::string out(kMaxOutput, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBytes in(data, size);
  const size_t capacity = in.U8() % 64 + 1;
  const size_t piece = static_cast<size_t>(in.U8()) + 1;
  const std::string stream(in.Rest());

  StreamInflater inflater;
  std::vector<uint8_t> room(capacity + 1);
  std::string out;
  bool failed = false;
  size_t fed = 0;
  while (fed < stream.size() && !failed && out.size() < kMaxOutput) {
    const size_t n = std::min(piece, stream.size() - fed);
    inflater.Feed(reinterpret_cast<const uint8_t*>(stream.data() + fed), n);
    fed += n;
    while (out.size() < kMaxOutput) {
      room[capacity] = 0xA5;
      const long got = inflater.Inflate(room.data(), capacity);
      FUZZ_CHECK(got >= -1 && got <= static_cast<long>(capacity));
      FUZZ_CHECK(room[capacity] == 0xA5);
      if (got < 0) {
        failed = true;
        uint8_t byte = 0;
        FUZZ_CHECK(inflater.Inflate(&byte, 1) == -1);  // a failed stream stays failed
        break;
      }
      if (got == 0) break;
      out.append(reinterpret_cast<const char*>(room.data()), static_cast<size_t>(got));
    }
    FUZZ_CHECK(inflater.Pending() <= fed);
  }
  FUZZ_CHECK(inflater.CompressedBytes() == fed);
  FUZZ_CHECK(inflater.PlainBytes() == out.size());

  const std::string whole = Reference(stream);
  const size_t common = std::min(out.size(), whole.size());
  FUZZ_CHECK(out.compare(0, common, whole, 0, common) == 0);
  // Fed whole without a fault, and short of the cap on both sides: nothing may be missing.
  if (!failed && fed == stream.size() && out.size() < kMaxOutput && whole.size() < kMaxOutput) {
    FUZZ_CHECK(out == whole);
    FUZZ_CHECK(inflater.Pending() == 0);
  }
  return 0;
}
