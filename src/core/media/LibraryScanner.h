// The library directory by category: the files one category lists (sub-folders included, no
// transfer previews, only names the category accepts) and the count of every category.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/MediaKind.h"

namespace mirelune {

struct LibraryFile {
  std::string name;  // relative to the library directory
  uint64_t size = 0;
  time_t modified = 0;
  bool operator==(const LibraryFile&) const = default;
};

class LibraryScanner {
 public:
  // The categories of the tree: the five kinds and 5 for "all files".
  static constexpr int kAllFiles = 5;
  static constexpr int kCategories = 6;
  static constexpr const char* kPreviewMark = "~PreView~";

  // Whether `category` takes the name: a kind's extension set, or any extension for all files.
  // A name without an extension is never taken.
  static bool Accepts(int category, std::string_view name);

  // The regular files (symbolic links followed) of `directory` and its sub-folders that
  // `category` takes, named relative to `directory` ("live/song.mp3"), in directory order, a
  // folder's files before its sub-folders'. Hidden folders and links to folders are left out.
  // An unreadable directory gives none.
  static std::vector<LibraryFile> List(const std::filesystem::path& directory, int category);

  // Per category, the number of files List gives.
  static std::array<uint32_t, kCategories> Count(const std::filesystem::path& directory);

  // Column texts: "Size(KB)" as (bytes / 1024) + 1, "Type" as the extension as written,
  // "Datetime" as local "%Y-%m-%d %H:%M:%S".
  static std::string SizeText(uint64_t bytes);
  static std::string TypeText(std::string_view name);
  static std::string TimeText(time_t time);
};

}  // namespace mirelune
