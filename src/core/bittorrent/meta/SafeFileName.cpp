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

// The length of the character at text[i] that must not be shown or stored as it is, or 0: ASCII
// controls and DEL, the C1 controls (U+0080..U+009F), the marks and overrides that turn the
// direction of the text ("\u202Egpj.exe" reads as "exe.jpg"), and the line and paragraph
// separators.
size_t UnsafeCharacterAt(std::string_view text, size_t i) {
  const auto at = [&](size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
  };
  const unsigned char u = at(i);
  if (u < 0x20 || u == 0x7F) return 1;
  if (u == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
  if (u == 0xD8 && at(i + 1) == 0x9C) return 2;  // U+061C
  if (u == 0xE2 && at(i + 1) == 0x80) {
    const unsigned char c = at(i + 2);
    if (c == 0x8E || c == 0x8F || (c >= 0xA8 && c <= 0xAE)) return 3;  // U+200E/F, U+2028..202E
  }
  if (u == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9)
    return 3;  // U+2066..9
  return 0;
}

bool EndsBadly(const std::string& name) {
  return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

}  // namespace

std::string SafeFileName::Readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t bad = UnsafeCharacterAt(text, i);
    if (bad > 0) {
      out.push_back(' ');
      i += bad;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string SafeFileName::Sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (size_t i = 0; i < name.size();) {
    const size_t bad = UnsafeCharacterAt(name, i);
    if (bad > 0 || name[i] == '/' || name[i] == '\\') {
      out.push_back('_');
      i += std::max<size_t>(bad, 1);
    } else {
      out.push_back(name[i++]);
    }
  }
  // "film.avi.." and "film.avi " lose their tails (so "." and ".." name no folder); ".hidden"
  // becomes a visible "_.hidden".
  while (EndsBadly(out)) out.pop_back();
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  if (out.size() > kMaxBytes) {
    CutAtCharacter(out, kMaxBytes);
    while (EndsBadly(out)) out.pop_back();
    if (out.empty()) out = "_";
  }
  return out;
}

std::string SafeFileName::WithExtension(std::string_view name, std::string_view extension) {
  std::string stem = Sanitize(name);
  if (stem.size() + extension.size() <= kMaxBytes) return stem + std::string(extension);
  const Sha1Digest digest = Sha1Of(name);
  const std::string mark = "~" + ToHex(digest.data(), 4);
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
    if (numbered.size() > kMaxBytes) numbered = Sanitize(std::to_string(n) + "_" + name);
    candidate = directory / numbered;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace mirelune
