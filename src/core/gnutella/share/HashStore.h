// The persistent part of the share index: per file (lower-case full path and modification time)
// its stable file index, its SHA1 text or "UNHASHED", and its alternate locations, read from and
// written to "GnuHashes.ini". Not locked: the share index guards it with its share lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gnutella/share/AltLocation.h"

namespace mirelune {

inline constexpr const char* kUnhashed = "UNHASHED";
inline constexpr size_t kMaxAltLocations = 15;

struct HashEntry {
  std::string path;  // lower case
  uint32_t index = 0;
  std::string time;  // "%Y %m %d %H %M %S", local time
  std::string sha1;  // 32 base32 characters, or "UNHASHED"
  std::deque<AltLocation> altLocations;
  // The size the last scan saw (not saved): a file rewritten within the same second keeps its
  // time text but must not keep its old SHA1.
  uint64_t size = 0;
  bool sizeKnown = false;
};

class HashStore {
 public:
  static constexpr const char* kFileName = "GnuHashes.ini";

  // Replaces the entries with the records of a "GnuHashes.ini" text. Records that are cut short
  // or unreadable are skipped (reading goes on after their "END"); the others load whole.
  // False when something was skipped.
  bool Parse(std::string_view text, std::time_t now);
  // The text of the given entries, CR LF line ends.
  static std::string Serialize(const std::vector<const HashEntry*>& entries);

  // The entry of this file, or nullptr.
  HashEntry* Find(const std::string& path, const std::string& time);
  // A new entry with the next index (one above the largest, 1 for the first) and "UNHASHED".
  HashEntry& Add(const std::string& path, const std::string& time);
  HashEntry* FindIndex(uint32_t index);

  size_t Size() const { return entries_.size(); }
  const std::deque<HashEntry>& Entries() const { return entries_; }

 private:
  HashEntry& Insert(HashEntry entry);
  static std::string Key(const std::string& path, const std::string& time) {
    return path + '\n' + time;
  }

  // A deque: entries keep their address while others are added.
  std::deque<HashEntry> entries_;
  std::unordered_map<std::string, HashEntry*> byFile_;
  std::unordered_map<uint32_t, HashEntry*> byIndex_;
  uint32_t largest_ = 0;
};

// The SHA1 text of a record: 32 characters of the base32 alphabet (upper case).
bool IsSha1Text(std::string_view text);

}  // namespace mirelune
