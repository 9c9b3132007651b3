// Binary archives of the saved lists: little-endian numbers and length-prefixed strings.
// A string's length is one byte below 255, else 0xFF + a 16-bit length below 0xFFFE, else
// 0xFF, 0xFFFF and a 32-bit length; the bytes follow without terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

class ArchiveWriter {
 public:
  void WriteU32(uint32_t v);
  void WriteI32(int32_t v);
  void WriteU16(uint16_t v);
  void WriteU8(uint8_t v);
  // Strings longer than 0xFFFFFFFF bytes are cut to that length (the format cannot say more).
  void WriteString(std::string_view s);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what ArchiveWriter wrote. Never reads past the end; the first failed read makes every
// later read fail too, so a caller may check only once at the end.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::string_view bytes) : bytes_(bytes) {}
  // The reader only views the bytes: a temporary string would dangle, and a char pointer would
  // stop at the first NUL. Pass a std::string lvalue or a string_view ("..."sv).
  explicit ArchiveReader(std::string&&) = delete;
  explicit ArchiveReader(const char*) = delete;

  std::optional<uint32_t> ReadU32();
  std::optional<int32_t> ReadI32();
  std::optional<uint16_t> ReadU16();
  std::optional<uint8_t> ReadU8();
  // nullopt when the length runs past the end or is the 0xFF 0xFFFE wide-string marker.
  std::optional<std::string> ReadString();

  bool AtEnd() const { return pos_ == bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }
  bool Failed() const { return failed_; }

 private:
  // Little-endian unsigned number of `width` bytes, or nullopt (and failed) when short.
  std::optional<uint32_t> ReadLE(size_t width);

  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace mirelune
