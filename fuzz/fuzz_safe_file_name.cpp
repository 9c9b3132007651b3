// The sanitizer of names from the network and from torrents: whatever the bytes, the result is a
// base name (no '/', '\\', NUL or control characters, not "" "." or ".."), at most 255 bytes, cut
// at a UTF-8 character boundary, and stays inside the directory it is joined to; with an
// extension added it still fits.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/meta/SafeFileName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view name = fuzz::AsText(data, size);
  const std::string safe = SafeFileName::Sanitize(name);
  FUZZ_CHECK(!safe.empty() && safe != "." && safe != "..");
  FUZZ_CHECK(safe.size() <= SafeFileName::kMaxBytes);
  for (char c : safe) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && c != '\\' && u >= 0x20 && u != 0x7F);
  }
  // A cut never leaves the first bytes of a character behind without the rest: the byte after
  // the cut in the input is no continuation byte.
  const bool marked = safe == "_" || safe == "_." || safe == "_..";  // "", "." and ".." made safe
  if (size > SafeFileName::kMaxBytes && !marked) {
    const auto next = static_cast<unsigned char>(name[safe.size()]);
    FUZZ_CHECK((next & 0xC0) != 0x80);
  }
  FUZZ_CHECK(SafeFileName::Sanitize(safe) == safe);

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
