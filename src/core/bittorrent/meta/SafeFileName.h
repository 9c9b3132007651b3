// Turns names from the network or a torrent into names that are safe on disk, and picks free
// names so that nothing existing is ever overwritten.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelune {

class SafeFileName {
 public:
  static constexpr size_t kMaxBytes = 255;

  // A base name: no '/', '\\', control characters or direction overrides (each becomes '_'), no
  // trailing dots or spaces, no leading dot (".x" becomes "_.x"), never "", "." or ".." (each
  // becomes "_"), at most 255 bytes (cut at a UTF-8 character boundary).
  static std::string Sanitize(std::string_view name);

  // Text from outside as it may be shown on one line of a terminal or a list: the control
  // characters and direction overrides Sanitize replaces become spaces, all else stays.
  static std::string Readable(std::string_view text);

  // Sanitize(name) + extension when that fits in 255 bytes (so existing files keep their names);
  // otherwise the sanitized stem is cut at a UTF-8 character boundary and ends in "~" and eight
  // hex digits of the SHA-1 of the whole name, so that long names sharing a beginning stay apart.
  static std::string WithExtension(std::string_view name, std::string_view extension);

  // directory / name when nothing exists there (not even a dangling link), otherwise the first
  // free "stem (n)ext" for n = 1, 2, ...
  static std::filesystem::path FreePath(const std::filesystem::path& directory,
                                        const std::string& name);
};

}  // namespace mirelune
