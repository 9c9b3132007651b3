/*
 * Converts a share between its configuration text and its path and flag; formatting writes the ",
 * Recursive" ending that parsing cuts off.
 */
#include "core/gnutella/share/ShareDirectory.h"

#include "core/gnutella/wire/GnuText.h"

namespace mirelune {

std::optional<ShareDirectory> ParseShareDirectory(std::string_view value) {
  ShareDirectory d;
  if (ToLower(value).find("recursive") != std::string::npos) {
    // The last comma counts, so a path may hold commas: "/a,b, Recursive" gives "/a,b".
    const size_t comma = value.rfind(',');
    d.path = comma == std::string_view::npos ? std::string() : std::string(value.substr(0, comma));
    d.recursive = true;
  } else {
    d.path = std::string(value);
  }
  if (d.path.empty()) return std::nullopt;
  return d;
}

std::string FormatShareDirectory(const ShareDirectory& directory) {
  return directory.recursive ? directory.path + ", Recursive" : directory.path;
}

}  // namespace mirelune
