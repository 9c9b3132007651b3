/*
 * Makes single file names from arbitrary text and finds unused paths for them. WithExtension
 * builds on Sanitize, and both shorten through CutAtCharacter; FreePath takes a finished name and
 * adds numbers until nothing exists at the path.
 */
#include "core/bittorrent/meta/SafeFileName.h"

#include <algorithm>
#include <system_error>

#include "core/common/Sha1.h"

namespace mirelune {

namespace {

// Cuts text to at most max bytes without leaving half of a UTF-8 sequence behind.
void CutAtCharacter(std::string& text, size_t max) {
  // text[cut] is the first byte dropped. If it continues a UTF-8 sequence, the cut moves back to
  // the lead byte: "aé" is three bytes, and a limit of 2 leaves "a".
  if (text.size() <= max) return;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace

std::string SafeFileName::Sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  CutAtCharacter(out, kMaxBytes);
  // Tested after the cut, which can itself leave an empty string.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::string SafeFileName::WithExtension(std::string_view name, std::string_view extension) {
  std::string stem = Sanitize(name);
  if (stem.size() + extension.size() <= kMaxBytes) return stem + std::string(extension);
  // Hashes the name as given, so long names that differ only in replaced characters also stay
  // apart.
  const Sha1Digest digest = Sha1Of(name);
  const std::string mark = "~" + ToHex(digest.data(), 4);
  // For ".torrent" the stem gets 255 - (8 + 9) = 238 bytes. The min keeps the unsigned subtraction
  // from wrapping.
  CutAtCharacter(stem, kMaxBytes - std::min(kMaxBytes, extension.size() + mark.size()));
  return Sanitize(stem + mark + std::string(extension));
}

std::filesystem::path SafeFileName::FreePath(const std::filesystem::path& directory,
                                             const std::string& name) {
  std::filesystem::path candidate = directory / name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  std::filesystem::path base(name);
  std::string stem = base.stem().string();
  std::string ext = base.extension().string();
  if (stem.empty()) {
    stem = name;
    ext.clear();
  }
  for (int n = 1;; ++n) {
    std::string numbered = stem + " (" + std::to_string(n) + ")" + ext;
    // The number goes in front because Sanitize cuts at the end and would remove it there.
    if (numbered.size() > kMaxBytes) numbered = Sanitize(std::to_string(n) + "_" + name);
    candidate = directory / numbered;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace mirelune
