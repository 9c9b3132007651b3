// The sanitizer of names from the network and from torrents: whatever the bytes, the result is a
// visible base name (no '/', '\\', NUL, control characters or direction overrides, no leading dot,
// no trailing dot or space, not "" "." or ".."), at most 255 bytes, valid UTF-8 when the name was,
// and stays inside the directory it is joined to; with an extension added it still fits. The text
// made readable for a terminal keeps its length in characters and loses the same characters.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/meta/SafeFileName.h"

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

bool Overrides(std::string_view text) {
  for (std::string_view mark : {"\xe2\x80\xae", "\xe2\x80\xad", "\xe2\x81\xa7", "\xc2\x9b"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view name = fuzz::AsText(data, size);
  const std::string safe = SafeFileName::Sanitize(name);
  FUZZ_CHECK(!safe.empty() && safe.front() != '.' && safe.back() != '.' && safe.back() != ' ');
  FUZZ_CHECK(safe.size() <= SafeFileName::kMaxBytes);
  for (char c : safe) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && c != '\\' && u >= 0x20 && u != 0x7F);
  }
  FUZZ_CHECK(!Overrides(safe));
  // A cut never leaves the first bytes of a character behind without the rest.
  if (ValidUtf8(name)) FUZZ_CHECK(ValidUtf8(safe));
  FUZZ_CHECK(SafeFileName::Sanitize(safe) == safe);

  const std::string readable = SafeFileName::Readable(name);
  FUZZ_CHECK(!Overrides(readable));
  for (char c : readable) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  if (ValidUtf8(name)) FUZZ_CHECK(ValidUtf8(readable));
  FUZZ_CHECK(SafeFileName::Readable(readable) == readable);

  // The store files of a torrent: the extension always fits, and a name that fits keeps its
  // plain form so older store files are still found.
  for (const std::string_view extension : {".BT", ".nfo", ".torrent"}) {
    const std::string stored = SafeFileName::WithExtension(name, extension);
    FUZZ_CHECK(stored.size() <= SafeFileName::kMaxBytes);
    FUZZ_CHECK(stored.ends_with(extension));
    FUZZ_CHECK(SafeFileName::Sanitize(stored) == stored);
    if (safe.size() + extension.size() <= SafeFileName::kMaxBytes) {
      FUZZ_CHECK(stored == safe + std::string(extension));
    }
  }

  const std::filesystem::path directory = fuzz::ScratchDirectory();
  const std::filesystem::path path = directory / safe;
  FUZZ_CHECK(path.filename() == safe && path.parent_path() == directory);
  FUZZ_CHECK(path.lexically_normal().parent_path() == directory.lexically_normal());
  return 0;
}
