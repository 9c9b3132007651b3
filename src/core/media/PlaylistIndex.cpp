#include "core/media/PlaylistIndex.h"

#include <algorithm>
#include <optional>

#include "core/common/ArchiveString.h"
#include "core/common/FileUtil.h"

namespace mirelune {

namespace {

// 16 names of at most a few hundred bytes each: anything this large is not an index.
constexpr size_t kMaxIndexBytes = 16u << 20;

}  // namespace

std::vector<std::string> PlaylistIndex::Parse(std::string_view bytes) {
  ArchiveReader reader(bytes);
  std::vector<std::string> names;
  const std::optional<uint32_t> count = reader.ReadU32();
  if (!count) return names;
  // Each name takes at least one byte, so a damaged count cannot run on beyond the data.
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> name = reader.ReadString();
    if (!name) break;
    if (!name->empty()) names.push_back(std::move(*name));
  }
  return names;
}

std::string PlaylistIndex::Serialize(const std::vector<std::string>& names) {
  const size_t count = std::min(names.size(), kMaxNames);
  ArchiveWriter writer;
  writer.WriteU32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) writer.WriteString(names[i]);
  return writer.Bytes();
}

std::vector<std::string> PlaylistIndex::Read(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = ReadFile(file, kMaxIndexBytes);
  if (!bytes) return {};
  return Parse(*bytes);
}

bool PlaylistIndex::Write(const std::filesystem::path& file,
                          const std::vector<std::string>& names) {
  return WriteFileAtomic(file, Serialize(names));
}

}  // namespace mirelune
