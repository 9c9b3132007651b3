/*
 * Reads and writes the keyword list as an archive and reorders it after a search. Promote returns
 * a new list without saving it, so the caller passes the result to Save.
 */
#include "core/search/SearchHistory.h"

#include <algorithm>

#include "core/common/ArchiveString.h"
#include "core/common/FileUtil.h"

namespace mirelune {
namespace {

constexpr const char* kVersion = "1.25";
constexpr size_t kMaxFileBytes = 1u << 20;

}  // namespace

std::vector<std::string> SearchHistory::Load(const std::filesystem::path& file) {
  std::vector<std::string> keywords;
  const std::optional<std::string> bytes = ReadFile(file, kMaxFileBytes);
  if (!bytes) return keywords;
  ArchiveReader reader(*bytes);
  // The version text is read only to move on to the count.
  if (!reader.ReadString()) return keywords;
  const std::optional<uint32_t> count = reader.ReadU32();
  if (!count) return keywords;
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> keyword = reader.ReadString();
    // The count may promise more than the file holds; the keywords read so far are kept.
    if (!keyword) break;
    if (!keyword->empty()) keywords.push_back(std::move(*keyword));
  }
  return keywords;
}

bool SearchHistory::Save(const std::filesystem::path& file,
                         const std::vector<std::string>& keywords) {
  // The capped count is also the one written, so it agrees with the strings that follow.
  const size_t count = std::min(keywords.size(), kMaxEntries);
  ArchiveWriter writer;
  writer.WriteString(kVersion);
  writer.WriteU32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) writer.WriteString(keywords[i]);
  return WriteFileAtomic(file, writer.Bytes(), 0600);
}

// Promoting "b" in a, b, c gives b, a, c. The length isn't capped until Save.
std::vector<std::string> SearchHistory::Promote(const std::vector<std::string>& entries,
                                                const std::string& keyword) {
  std::vector<std::string> out{keyword};
  for (const std::string& entry : entries) {
    if (entry != keyword) out.push_back(entry);
  }
  return out;
}

}  // namespace mirelune
