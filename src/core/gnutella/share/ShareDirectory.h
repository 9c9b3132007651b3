// One shared directory as the configuration writes it: a path, optionally followed by
// ", Recursive".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct ShareDirectory {
  std::string path;
  bool recursive = false;
  bool operator==(const ShareDirectory&) const = default;
};

// When "recursive" occurs in the value (any letter case), the path is the text before the last
// comma and the directory is recursive; otherwise the whole value is the path. nullopt when the
// path comes out empty.
std::optional<ShareDirectory> ParseShareDirectory(std::string_view value);
std::string FormatShareDirectory(const ShareDirectory& directory);

}  // namespace mirelune
