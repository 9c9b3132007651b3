// Private-profile files: a line-preserving model of sections and keys.
#include "core/common/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/common/FileUtil.h"

namespace mirelune {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kSpace = " \t\r\v\f";

// The result is a view into `s` and lives no longer than the buffer behind it. Blank input returns
// early, since substr would throw when given npos as its start.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool ContainsNoCase(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (EqualsNoCase(n, name)) return true;
  }
  return false;
}

// Serializes the profile helpers' load-change-save cycles within this process.
std::mutex& ProfileWriteLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

bool IniFile::Load() {
  // The default limit of ReadFile applies, so a file above 64 MiB fails like an unreadable one. An
  // existing empty file still counts as loaded.
  const auto text = ReadFile(path_);
  Parse(text ? std::string_view(*text) : std::string_view());
  return text.has_value();
}

bool IniFile::Save() const {
  // Keep the permissions a user gave the file.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return WriteFileAtomic(path_, Serialize(), mode);
}

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  bom_ = text.substr(0, kBom.size()) == kBom;
  if (bom_) text.remove_prefix(kBom.size());
  // Rewrites use the file's own line end; a file without one gets CR LF.
  const size_t firstBreak = text.find('\n');
  // The test for position 0 keeps `firstBreak - 1` from wrapping when the text opens with an empty
  // line. Only the first break decides: "a\nb\r\n" gives LF.
  const bool lfOnly =
      firstBreak != std::string_view::npos && (firstBreak == 0 || text[firstBreak - 1] != '\r');
  eol_ = lfOnly ? "\n" : "\r\n";

  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    Line line;
    if (end != std::string_view::npos) line.end = "\n";
    // A carriage return before the break belongs to the line end, not to the text. One that ends a
    // file without a break is dropped, and Serialize then writes eol_ there.
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      if (end != std::string_view::npos) line.end = "\r\n";
    }
    line.text = std::string(raw);
    const std::string_view t = Trim(raw);
    if (t.empty()) {
      line.kind = Kind::Blank;
    } else if (t.front() == ';') {
      line.kind = Kind::Comment;
    } else if (t.front() == '[') {
      const size_t close = t.find(']');
      // A header without ']' stays Kind::Other: it is kept in the file but opens no section. Text
      // after the ']' is ignored for the name, so "[ Main ] x" has `close` at 7 and gives "Main".
      if (close != std::string_view::npos) {
        line.kind = Kind::Section;
        line.name = std::string(Trim(t.substr(1, close - 1)));
      }
    } else if (const size_t eq = t.find('='); eq != std::string_view::npos) {
      // The first '=' splits the line, so "a = b=c" has the name "a" and the value "b=c". With
      // nothing before the '=' the line stays Kind::Other and is only carried along.
      const std::string_view name = Trim(t.substr(0, eq));
      if (!name.empty()) {
        line.kind = Kind::Key;
        line.name = std::string(name);
        line.value = std::string(Trim(t.substr(eq + 1)));
      }
    }
    lines_.push_back(std::move(line));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  if (bom_) out.append(kBom);
  for (const Line& line : lines_) {
    out.append(line.text);
    out.append(line.end.empty() ? eol_ : line.end);
  }
  return out;
}

size_t IniFile::FindSection(std::string_view section) const {
  section = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section && EqualsNoCase(lines_[i].name, section)) return i;
  }
  return std::string::npos;
}

size_t IniFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
  const size_t header = FindSection(section);
  if (header == std::string::npos) return nullptr;
  key = Trim(key);
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    // The pointer refers into lines_ and holds only until the content next changes.
    if (lines_[i].kind == Kind::Key && EqualsNoCase(lines_[i].name, key)) return &lines_[i];
  }
  return nullptr;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                               size_t bufferSize) const {
  std::string_view value;
  if (const Line* line = FindKey(section, key)) {
    value = line->value;
    // The size check stops a lone quote from counting as both ends of a pair. Exactly one pair
    // goes, so ""x"" reads as "x", which SetString relies on.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
  } else {
    // For a default that is empty or all spaces, find_last_not_of returns npos and npos + 1 wraps
    // to 0, which gives an empty value.
    value = def.substr(0, def.find_last_not_of(' ') + 1);
  }
  // Without this, bufferSize - 1 would wrap to the largest size and cut nothing.
  if (bufferSize == 0) return {};
  return std::string(value.substr(0, bufferSize - 1));
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  // The empty default makes a missing key, an empty value and a bare pair of quotes look alike;
  // all three give `def`.
  const std::string text = GetString(section, key, "");
  if (text.empty()) return def;
  size_t i = text.find_first_not_of(kSpace);
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  uint32_t v = 0;  // wraps like the 32-bit conversion of the old call
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Unsigned arithmetic lets overflow wrap: "4294967297" gives 1. "-12abc" stops at the 'a' and
    // becomes -12 after the negation below.
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  if (negative) v = 0u - v;
  return static_cast<int>(v);
}

bool IniFile::IsWritableName(std::string_view section, std::string_view key) {
  section = Trim(section);
  key = Trim(key);
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos) return false;
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos) return false;
  // Parse tests for these two characters before it looks for '=', so such a line would never be
  // read back as a key.
  return key.front() != ';' && key.front() != '[';
}

void IniFile::SetString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value) {
  if (!IsWritableName(section, key)) return;
  section = Trim(section);
  key = Trim(key);
  size_t header = FindSection(section);

  if (!value) {
    if (header == std::string::npos) return;
    const size_t end = SectionEnd(header);
    size_t out = header + 1;
    // Each line with this key goes, not just the first; otherwise a duplicate further down would
    // surface as the value. Kept lines slide over the gaps and the erase cuts the tail: deleting a
    // from a, b, a moves b to the first slot and drops two lines.
    for (size_t i = header + 1; i < end; ++i) {
      if (lines_[i].kind == Kind::Key && EqualsNoCase(lines_[i].name, key)) continue;
      if (out != i) lines_[out] = std::move(lines_[i]);
      ++out;
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(out),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }

  // A value may not break out of its line; one that reading would trim or unquote is quoted.
  std::string flat(*value);
  // This has to come before the quoting test: a line feed at the end of "a\n" becomes a space,
  // which survives reading only between quotes.
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  // A value already in quotes gets a second pair, because GetString strips one.
  const bool unquoted = flat.size() >= 2 && flat.front() == '"' && flat.back() == '"';
  if (!flat.empty() && (unquoted || kSpace.find(flat.front()) != std::string_view::npos ||
                        kSpace.find(flat.back()) != std::string_view::npos)) {
    flat = "\"" + flat + "\"";
  }

  if (header == std::string::npos) {
    if (!lines_.empty() && lines_.back().kind != Kind::Blank) lines_.push_back(Line{});
    Line head{Kind::Section, "[" + std::string(section) + "]", std::string(section), {}, {}};
    lines_.push_back(std::move(head));
    header = lines_.size() - 1;
  }

  const size_t end = SectionEnd(header);
  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < end; ++i) {
    Line& line = lines_[i];
    if (line.kind == Kind::Key && EqualsNoCase(line.name, key)) {
      // The key keeps its stored spelling but loses indentation and the spaces around '=': "  Name
      // = 1" set to 2 becomes "Name=2". The line end stays, and later duplicates are left alone
      // because lookups stop at the first.
      line.text = line.name + "=" + flat;
      line.value = std::string(Trim(flat));
      return;
    }
    // New keys go after the section's last key or unknown line, before trailing blanks and
    // comments (which usually introduce the next section).
    if (line.kind == Kind::Key || line.kind == Kind::Other) insertAt = i + 1;
  }
  // The last field is the line end; left empty, it makes Serialize use eol_.
  Line added{
      Kind::Key, std::string(key) + "=" + flat, std::string(key), std::string(Trim(flat)), {}};
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
}

void IniFile::DeleteSection(std::string_view section) {
  // Each erase shifts the indexes, so the section is looked up afresh. Every round removes a
  // header, which ends the loop.
  for (size_t header = FindSection(section); header != std::string::npos;
       header = FindSection(section)) {
    // Blank and comment lines after the section's last key stay: they lead into what follows.
    const size_t end = SectionEnd(header);
    size_t last = header;
    for (size_t i = header + 1; i < end; ++i) {
      if (lines_[i].kind == Kind::Key || lines_[i].kind == Kind::Other) last = i;
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(last + 1));
  }
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (line.kind == Kind::Section && !ContainsNoCase(names, line.name)) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> names;
  // Later sections of the same name are left out, as in FindKey, so the list holds only keys that
  // lookups can reach.
  const size_t header = FindSection(section);
  if (header == std::string::npos) return names;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Key && !ContainsNoCase(names, lines_[i].name)) {
      names.push_back(lines_[i].name);
    }
  }
  return names;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::filesystem::path& file,
                                    size_t bufferSize) {
  IniFile ini(file);
  ini.Load();
  return ini.GetString(section, key, def, bufferSize);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::filesystem::path& file) {
  IniFile ini(file);
  ini.Load();
  return ini.GetInt(section, key, def);
}

bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value,
                               const std::filesystem::path& file) {
  if (key && !IniFile::IsWritableName(section, *key)) return false;

  // Held from load to save, so two threads cannot load the same state and have the later save undo
  // the earlier change.
  std::lock_guard<std::mutex> hold(ProfileWriteLock());
  IniFile ini(file);
  if (!ini.Load()) {
    // Only a missing file may start empty; rewriting one we could not read would lose it.
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone counts as existing and
    // the call fails instead of replacing it.
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  const std::string before = ini.Serialize();
  if (key) {
    ini.SetString(section, *key, value);
  } else {
    ini.DeleteSection(section);
  }
  // Both texts come from Serialize, so a line end it adds to the last line does not count as a
  // change. A delete on a missing file stops here and creates nothing.
  if (ini.Serialize() == before) return true;  // nothing to change (nothing to delete)
  return ini.Save();
}

}  // namespace mirelune
