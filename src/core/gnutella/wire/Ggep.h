// GGEP blocks: the extension container of pings, pongs, queries and query hits (magic 0xC3, then
// extensions with an ID, a length in 1-3 bytes and data that may be COBS-encoded or deflated),
// and the splitting of an extension area that mixes plain texts (HUGE "urn:...") with a GGEP block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

inline constexpr uint8_t kGgepMagic = 0xC3;
// Data longer than this (after decoding) is refused: three length bytes hold at most 2^18 - 1.
// It bounds the decoded data of all extensions of a block together too.
inline constexpr size_t kGgepMaxData = (1u << 18) - 1;

struct GgepExtension {
  std::string id;    // 1 to 15 bytes, none of them NUL
  std::string data;  // decoded: COBS and deflate already undone
};

struct GgepBlock {
  std::vector<GgepExtension> extensions;
  size_t size = 0;  // bytes the block took in the input, magic included
  const GgepExtension* Find(std::string_view id) const;
};

// Reads the block at p[0, length), which must start with the magic byte. Stops after the
// extension flagged last; nullopt when the block is malformed or runs past length (a reserved
// flag bit set, an ID of length 0, a length with more than three bytes or without its end mark,
// a bad COBS encoding, a deflated extension that does not inflate, decoded data of the block
// past kGgepMaxData).
std::optional<GgepBlock> ReadGgep(const uint8_t* p, size_t length);

// Writes a block with the extensions in order, the last one flagged last. When noNul is set
// (the block goes where a NUL would end it: query texts and hit results), data holding a NUL
// byte is COBS-encoded; the header bytes never hold one. Empty for no extensions, and when one
// cannot be written (an ID not of 1 to 15 bytes or holding a NUL, data longer than kGgepMaxData
// once encoded).
std::string WriteGgep(const std::vector<GgepExtension>& extensions, bool noNul);

// The extension area of a query or of one hit result: texts separated by 0x1C, among which a
// GGEP block may stand (read by its own lengths, so its data may hold 0x1C). Texts are kept in
// order without the GGEP block; an empty text between two separators is dropped. A GGEP block
// that does not read is skipped up to the next 0x1C, as are stray bytes between the end of a
// block and the next 0x1C; of several blocks the first is kept.
struct ExtensionArea {
  std::vector<std::string> texts;
  std::optional<GgepBlock> ggep;
};
ExtensionArea SplitExtensionArea(const uint8_t* p, size_t length);

// GGEP "H": hash type 0x01 then the 20 bytes of a SHA-1 (a type 0x02 bitprint starts with the
// SHA-1 too: its first 20 of 44 bytes are taken).
std::string GgepSha1Data(const std::array<uint8_t, 20>& sha1);
std::optional<std::array<uint8_t, 20>> ReadGgepSha1(std::string_view data);

}  // namespace mirelune
