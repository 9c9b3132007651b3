// The keyword history of the search bar: at most 16 keywords, most recent first, saved as an
// archive of the version text "1.25", a 32-bit count and that many strings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mirelune {

class SearchHistory {
 public:
  static constexpr size_t kMaxEntries = 16;

  // The keywords of the file (version ignored, empty strings skipped); none when it is missing
  // or unreadable.
  static std::vector<std::string> Load(const std::filesystem::path& file);
  // Writes the first kMaxEntries keywords, replacing the file whole. False on failure.
  static bool Save(const std::filesystem::path& file, const std::vector<std::string>& keywords);
  // The history after searching `keyword`: it first, then every other entry in order.
  static std::vector<std::string> Promote(const std::vector<std::string>& entries,
                                          const std::string& keyword);
};

}  // namespace mirelune
