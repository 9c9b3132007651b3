/*
 * Turns the saved text into hash entries and back, and keeps two maps that lead to the same
 * entries by file and by index. Parse and Add both go through Insert, which keeps the maps and the
 * largest index in step with the list. Parse reads strictly forward, four fixed lines and then the
 * locations up to "END"; a record whose fixed lines are unusable is passed over and reading goes
 * on behind its "END".
 */
#include "core/gnutella/share/HashStore.h"

#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

// The lines of text with CR LF or LF ends; a last line without an end counts too.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Ten digits are the most a 32-bit number needs and cannot overflow the 64-bit sum, so the range
// is checked once at the end: "4294967295" passes, "4294967296" gives nullopt.
std::optional<uint32_t> ParseIndex(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

bool IsSha1Text(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

bool HashStore::Parse(std::string_view text, std::time_t now) {
  bool whole = true;
  entries_.clear();
  byFile_.clear();
  byIndex_.clear();
  largest_ = 0;
  const std::vector<std::string_view> lines = SplitLines(text);
  size_t i = 0;
  // Moves i just past the next "END", or past the last line when none follows, which also ends the
  // outer loop.
  auto skipRecord = [&] {
    while (i < lines.size() && lines[i] != "END") ++i;
    ++i;
  };
  while (i < lines.size()) {
    // Checked first because the next three lines are read below without a bound.
    if (i + 4 > lines.size()) {
      whole = false;  // cut short
      break;
    }
    HashEntry e;
    e.path = std::string(lines[i]);
    const std::optional<uint32_t> index = ParseIndex(lines[i + 1]);
    e.time = std::string(lines[i + 2]);
    e.sha1 = std::string(lines[i + 3]);
    const bool complete = !e.path.empty() && e.path != "END" && index && !e.time.empty() &&
                          (e.sha1 == kUnhashed || IsSha1Text(e.sha1));
    if (!complete) {
      whole = false;
      // Resynchronise at the next "END" that follows the broken part.
      ++i;
      skipRecord();
      continue;
    }
    e.index = *index;
    i += 4;
    bool ended = false;
    while (i < lines.size()) {
      const std::string_view line = lines[i++];
      if (line == "END") {
        ended = true;
        break;
      }
      std::string_view item = line;
      if (item.compare(0, 8, "Alt-Loc:") == 0) item.remove_prefix(8);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      std::optional<AltLocation> a = ParseAltLocation(item, now);
      if (!a) {
        whole = false;
        skipRecord();
        ended = true;
        break;
      }
      a->sha1 = e.sha1;
      if (!a->Complete()) {
        whole = false;
        skipRecord();
        ended = true;
        break;
      }
      e.altLocations.push_back(std::move(*a));
      if (e.altLocations.size() > kMaxAltLocations) e.altLocations.pop_front();
    }
    if (!ended) {
      whole = false;  // the last record is cut short
      break;
    }
    // Locations belong to a SHA1, so an unhashed record keeps none.
    if (e.sha1 == kUnhashed) e.altLocations.clear();
    // The first record wins, since each map can lead to one entry per key.
    if (Find(e.path, e.time) == nullptr && FindIndex(e.index) == nullptr) {
      Insert(std::move(e));
    } else {
      whole = false;  // a second record for the same file or index
    }
  }
  return whole;
}

std::string HashStore::Serialize(const std::vector<const HashEntry*>& entries) {
  std::string out;
  for (const HashEntry* e : entries) {
    // An empty SHA1 is written as "UNHASHED" because Parse refuses a record whose fourth line is
    // empty.
    out += e->path + "\r\n" + std::to_string(e->index) + "\r\n" + e->time + "\r\n" +
           (e->sha1.empty() ? std::string(kUnhashed) : e->sha1) + "\r\n";
    for (const AltLocation& a : e->altLocations) out += "Alt-Loc: " + FormatAltLocation(a) + "\r\n";
    out += "END\r\n";
  }
  return out;
}

HashEntry* HashStore::Find(const std::string& path, const std::string& time) {
  auto it = byFile_.find(Key(path, time));
  return it == byFile_.end() ? nullptr : it->second;
}

HashEntry* HashStore::FindIndex(uint32_t index) {
  auto it = byIndex_.find(index);
  return it == byIndex_.end() ? nullptr : it->second;
}

HashEntry& HashStore::Add(const std::string& path, const std::string& time) {
  HashEntry e;
  e.path = path;
  e.time = time;
  e.index = largest_ + 1;
  e.sha1 = kUnhashed;
  return Insert(std::move(e));
}

// Appends the entry and points both maps at it. An entry whose path and time are already known
// takes over that key: Find then returns the newer one while the older stays in entries_.
// SharedFileIndex::Rescan relies on this when a file's size changed under the same time text.
HashEntry& HashStore::Insert(HashEntry entry) {
  if (entry.index > largest_) largest_ = entry.index;
  entries_.push_back(std::move(entry));
  HashEntry& e = entries_.back();
  byFile_[Key(e.path, e.time)] = &e;
  byIndex_[e.index] = &e;
  return e;
}

}  // namespace mirelune
