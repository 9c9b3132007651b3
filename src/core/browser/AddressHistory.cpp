/*
 * Keeps two address lists in step and stores one of them as a small archive. Load fills both from
 * the file, DocumentComplete rebuilds the history from the drop-down list, and Save writes what
 * Format produces and Parse can read back. The limit of 16 applies to the file alone; in memory
 * the lists can grow past it.
 */
#include "core/browser/AddressHistory.h"

#include <algorithm>

#include "core/common/ArchiveString.h"
#include "core/common/FileUtil.h"

namespace mirelune {

std::vector<std::string> AddressHistory::Parse(std::string_view bytes) {
  std::vector<std::string> entries;
  ArchiveReader reader(bytes);
  if (!reader.ReadString()) return entries;  // the marker, read and ignored
  const std::optional<uint32_t> count = reader.ReadU32();
  if (!count) return entries;
  // The count comes from the file, so it is capped before it drives the loop. An empty text still
  // uses up one of the 16 turns.
  for (uint32_t i = 0; i < std::min<uint32_t>(*count, kSavedEntries); ++i) {
    std::optional<std::string> address = reader.ReadString();
    if (!address) break;
    if (!address->empty()) entries.push_back(std::move(*address));
  }
  return entries;
}

std::string AddressHistory::Format(const std::vector<std::string>& entries) {
  ArchiveWriter writer;
  writer.WriteString(kMarker);
  const size_t n = std::min(entries.size(), kSavedEntries);
  writer.WriteU32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) writer.WriteString(entries[i]);
  return writer.Bytes();
}

void AddressHistory::Load(const std::filesystem::path& file) {
  dropDown_.clear();
  history_.clear();
  const std::optional<std::string> bytes = ReadFile(file, 1u << 20);
  if (!bytes) return;
  dropDown_ = Parse(*bytes);
  history_ = dropDown_;
}

bool AddressHistory::Save(const std::filesystem::path& file) const {
  // Before any page completed the history is what was loaded.
  return WriteFileAtomic(file, Format(history_.empty() ? dropDown_ : history_), 0600);
}

void AddressHistory::DocumentComplete(const std::string& address) {
  // With one, two, three in the list, completing "two" leaves it alone and makes the history two,
  // one, three.
  if (std::find(dropDown_.begin(), dropDown_.end(), address) == dropDown_.end())
    dropDown_.insert(dropDown_.begin(), address);
  history_.clear();
  history_.push_back(address);
  for (const std::string& entry : dropDown_) {
    if (entry != address) history_.push_back(entry);
  }
}

}  // namespace mirelune
