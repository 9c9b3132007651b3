/*
 * Turns the record of a finished torrent into lines of text and back. Serialize writes values
 * unescaped and Parse splits at every newline, so Save refuses a name or path that holds a line
 * break. Load hands the file's text to Parse, which gives a complete record or none.
 */
#include "core/bittorrent/peer/SeedRecord.h"

#include <charconv>

#include "core/common/FileUtil.h"

namespace mirelune {
namespace {

// Accepts the text only as a whole: "12" gives 12, while "12x", an empty text or a value too large
// for T gives nullopt.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path SeedRecord::PathFor(const std::filesystem::path& torrentCopy) {
  std::filesystem::path path = torrentCopy;
  return path.replace_extension(".seed");
}

std::string SeedRecord::Serialize() const {
  std::string out = "name " + name + "\n";
  out += "completed " + std::to_string(completedAt) + "\n";
  out += "uploaded " + std::to_string(uploaded) + "\n";
  for (const auto& f : files) out += "file " + f.string() + "\n";
  return out;
}

std::optional<SeedRecord> SeedRecord::Parse(std::string_view text) {
  SeedRecord r;
  bool completed = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    // Only the first space separates, so "file /a b.bin" keeps "/a b.bin" as its value.
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, space);
    std::string_view value = line.substr(space + 1);
    if (key == "name") {
      r.name = std::string(value);
    } else if (key == "completed") {
      std::optional<int64_t> v = Number<int64_t>(value);
      // The signed parse accepts a minus sign, so negative times are turned away here.
      if (!v || *v < 0) return std::nullopt;
      r.completedAt = *v;
      completed = true;
    } else if (key == "uploaded") {
      std::optional<uint64_t> v = Number<uint64_t>(value);
      if (!v) return std::nullopt;
      r.uploaded = *v;
    } else if (key == "file") {
      if (value.empty() || r.files.size() >= kMaxFiles) return std::nullopt;
      r.files.emplace_back(std::string(value));
    }
    // Other keys are left for later versions.
  }
  // The completion time and one file are required. A record without a name or upload count still
  // loads, with an empty name and 0.
  if (!completed || r.files.empty()) return std::nullopt;
  return r;
}

bool SeedRecord::Save(const std::filesystem::path& path) const {
  // A name like "a\nfile /x" would come back from Parse as the name "a" and an extra file.
  if (name.find_first_of("\r\n") != std::string::npos) return false;
  for (const auto& f : files) {
    if (f.string().find_first_of("\r\n") != std::string::npos) return false;
  }
  return WriteFileAtomic(path, Serialize());
}

std::optional<SeedRecord> SeedRecord::Load(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadFile(path, kMaxSize);
  if (!text) return std::nullopt;
  return Parse(*text);
}

}  // namespace mirelune
