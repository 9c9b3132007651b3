// Little-endian archive numbers and length-prefixed strings.
#include "core/common/ArchiveString.h"

#include <limits>

namespace mirelune {

namespace {

constexpr uint8_t kLongMarker = 0xFF;
// These two values are reserved in the 16-bit length field, which is why a string of 0xFFFE bytes
// already needs the 32-bit form.
constexpr uint16_t kWideMarker = 0xFFFE;
constexpr uint16_t kHugeMarker = 0xFFFF;

}  // namespace

void ArchiveWriter::WriteU8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }

void ArchiveWriter::WriteU16(uint16_t v) {
  WriteU8(static_cast<uint8_t>(v));
  WriteU8(static_cast<uint8_t>(v >> 8));
}

void ArchiveWriter::WriteU32(uint32_t v) {
  WriteU16(static_cast<uint16_t>(v));
  WriteU16(static_cast<uint16_t>(v >> 16));
}

void ArchiveWriter::WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }

void ArchiveWriter::WriteString(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) {
    s = s.substr(0, std::numeric_limits<uint32_t>::max());
  }
  const size_t n = s.size();
  // 254 bytes are announced by FE alone, 255 bytes by FF FF 00, and 65534 bytes by FF FF FF FE FF
  // 00 00.
  if (n < kLongMarker) {
    WriteU8(static_cast<uint8_t>(n));
  } else if (n < kWideMarker) {
    WriteU8(kLongMarker);
    WriteU16(static_cast<uint16_t>(n));
  } else {
    WriteU8(kLongMarker);
    WriteU16(kHugeMarker);
    WriteU32(static_cast<uint32_t>(n));
  }
  bytes_.append(s);
}

std::optional<uint32_t> ArchiveReader::ReadLE(size_t width) {
  // A short read leaves the position where it was and only sets the flag, which then blocks each
  // later read.
  if (failed_ || Remaining() < width) {
    failed_ = true;
    return std::nullopt;
  }
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    // Without the inner cast a signed char would sign-extend into the higher bytes. The bytes 34
    // 12 give 0x1234.
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[pos_ + i])) << (8 * i);
  }
  pos_ += width;
  return v;
}

std::optional<uint32_t> ArchiveReader::ReadU32() { return ReadLE(4); }

std::optional<int32_t> ArchiveReader::ReadI32() {
  const auto v = ReadLE(4);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<uint16_t> ArchiveReader::ReadU16() {
  const auto v = ReadLE(2);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<uint8_t> ArchiveReader::ReadU8() {
  const auto v = ReadLE(1);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

std::optional<std::string> ArchiveReader::ReadString() {
  const size_t start = pos_;
  // Steps back in front of the length, so a failed string consumes nothing even when its length
  // was readable.
  auto fail = [&]() -> std::optional<std::string> {
    pos_ = start;
    failed_ = true;
    return std::nullopt;
  };

  auto len = ReadLE(1);
  if (len && *len == kLongMarker) {
    len = ReadLE(2);
    // Must be tested before the value is used, or the marker would pass for a length of 65534.
    if (len && *len == kWideMarker) return fail();
    if (len && *len == kHugeMarker) len = ReadLE(4);
  }
  // Comparing with what remains before the copy keeps a damaged length from causing a huge
  // allocation.
  if (!len || *len > Remaining()) return fail();

  std::string s(bytes_.substr(pos_, *len));
  pos_ += *len;
  return s;
}

}  // namespace mirelune
