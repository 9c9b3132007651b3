// What the fuzz targets share: a check that aborts with its text (so libFuzzer saves the input),
// a reader of the leading parameter bytes of an input, and one scratch directory per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::mirelune::fuzz::Fail(#condition, __FILE__, __LINE__))

namespace mirelune::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes parameter bytes from the front of an input; past its end every number reads as 0.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : text_(AsText(data, size)) {}

  uint8_t U8() {
    if (text_.empty()) return 0;
    const auto v = static_cast<uint8_t>(text_.front());
    text_.remove_prefix(1);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  bool Bool() { return (U8() & 1) != 0; }
  // A piece of at most `max` bytes whose length is the next byte.
  std::string_view Piece(size_t max = 255) {
    size_t n = U8();
    if (n > max) n = max;
    if (n > text_.size()) n = text_.size();
    std::string_view piece = text_.substr(0, n);
    text_.remove_prefix(n);
    return piece;
  }
  std::string_view Rest() const { return text_; }

 private:
  std::string_view text_;
};

// An empty directory of this process under $TMPDIR (or /tmp), made on first use and removed at
// exit. Targets that must go through a file write it here.
const std::filesystem::path& ScratchDirectory();

// Replaces the file's content with bytes (plainly, without the program's own writers).
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mirelune::fuzz
