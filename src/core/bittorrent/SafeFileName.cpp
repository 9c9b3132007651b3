/*
 * Turns text into a single usable file name and finds a path in a directory that nothing occupies
 * yet. FreePath leans on Sanitize when a numbered name grows too long.
 */
#include "core/bittorrent/SafeFileName.h"

#include <system_error>

namespace mirelune {

std::string SafeFileName::Sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c);
  }
  if (out.size() > kMaxBytes) {
    size_t cut = kMaxBytes;
    // Do not leave half of a UTF-8 sequence behind.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Names that are empty or mean a directory get a prefix: ".." becomes "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::filesystem::path SafeFileName::FreePath(const std::filesystem::path& directory,
                                             const std::string& name) {
  std::filesystem::path candidate = directory / name;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken too.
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
    // The number goes in front here, since the cut at kMaxBytes would remove it from the end.
    if (numbered.size() > kMaxBytes) numbered = Sanitize(std::to_string(n) + "_" + name);
    candidate = directory / numbered;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace mirelune
