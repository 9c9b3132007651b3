// Token readers for the single-pass scans over bencoded bytes (torrent files and tracker
// replies): strings, integers and the end of a whole value. They never read past the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirelune {

struct BencodeString {
  enum class Status {
    kAbsent,  // no digit at the position: nothing read, the position is unchanged
    kOk,
    kBroken,  // a length without ':', too long a number, or bytes running past the end
  };
  Status status = Status::kAbsent;
  std::string_view text;  // a view into the scanned data
};

// Reads "<decimal length>:<bytes>" at pos; on success pos moves past the last byte.
BencodeString ReadBencodeString(std::string_view data, size_t& pos);

// Reads "i<decimal>e" at pos (an optional '-' sign, at most 18 digits); on success pos moves past
// the 'e'. nullopt, with pos unchanged, when no well-formed integer stands there.
std::optional<int64_t> ReadBencodeInteger(std::string_view data, size_t& pos);

// The position just past the value that starts at start (a dictionary, list, integer or string,
// nested values included), or nullopt when the value is malformed or runs past the end.
std::optional<size_t> FindBencodeValueEnd(std::string_view data, size_t start);

}  // namespace mirelune
