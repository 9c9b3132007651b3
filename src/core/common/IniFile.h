// Private-profile (.ini) files read and written the way the old Windows profile calls treat them,
// keeping comments, blank lines and unknown lines intact when the file is rewritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

// Sections "[Name]" hold "key=value" lines. Section and key names compare case-insensitively;
// spaces and tabs around names and values are trimmed; lines starting with ';' are comments;
// lines before the first section take no part in lookups. When a section or key occurs twice,
// the first one counts. Line ends may be LF or CR LF; a rewrite keeps every line's own end, and
// lines it adds take the file's style (that of its first line; CR LF for a new file, as the old
// calls wrote).
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  // Replaces the content with the file's; false (and empty content) when it cannot be read.
  bool Load();
  // Writes the content atomically; false on failure (the old file stays as it was).
  bool Save() const;

  // Replaces the content with `text` (what Load does after reading the file).
  void Parse(std::string_view text);
  // The text Save writes.
  std::string Serialize() const;

  // The value with one pair of surrounding double quotes removed, or `def` without its trailing
  // spaces when the key is missing; cut to bufferSize - 1 bytes.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t bufferSize = 256) const;
  // The value's leading decimal integer (optional sign, wrapping like a 32-bit number); 0 when it
  // starts with no digit; `def` when the key is missing or its value is empty.
  int GetInt(std::string_view section, std::string_view key, int def) const;

  // Replaces the value in place, or appends the key to its section (a new section goes at the
  // end of the file); nullopt deletes the key. A line feed in the value becomes a space; a value
  // that would not read back as it is (spaces, tabs or CR at either end, or a pair of quotes
  // around it) is written between double quotes, which GetString removes again. A section
  // name with ']' or a line break, or a key that is empty, starts with '[' or ';', or holds '='
  // or a line break, cannot be written: the call changes nothing (see IsWritableName).
  void SetString(std::string_view section, std::string_view key,
                 std::optional<std::string_view> value);
  // Removes every section of that name: its header and its lines up to the last key or unknown
  // line (comments and blank lines after that stay, as they usually belong to what follows).
  void DeleteSection(std::string_view section);

  // Section names in file order, each name once (first spelling).
  std::vector<std::string> Sections() const;
  // Key names of the section in file order, each once.
  std::vector<std::string> Keys(std::string_view section) const;

  // Whether SetString can store this section/key pair so that it reads back the same.
  static bool IsWritableName(std::string_view section, std::string_view key);

  const std::filesystem::path& Path() const { return path_; }

 private:
  enum class Kind { Other, Blank, Comment, Section, Key };
  struct Line {
    Kind kind = Kind::Other;
    std::string text;   // the line as it will be written, without line end
    std::string name;   // trimmed section or key name
    std::string value;  // trimmed value (Key lines)
    std::string end;    // the line end it was read with; empty: the file's style (eol_)
  };

  // Index of the header line of the first section called `section`, or npos.
  size_t FindSection(std::string_view section) const;
  // One past the last line belonging to the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;
  const Line* FindKey(std::string_view section, std::string_view key) const;

  std::filesystem::path path_;
  std::vector<Line> lines_;
  std::string eol_ = "\r\n";
  bool bom_ = false;
};

// One load, change and save per call, like the old profile functions. Calls from different
// threads of this process are serialized.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::filesystem::path& file,
                                    size_t bufferSize = 256);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         const std::filesystem::path& file);
// key nullopt deletes the section; value nullopt deletes the key. A missing file is created
// unless the call only deletes. False when the names cannot be written or the save fails.
bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value,
                               const std::filesystem::path& file);

}  // namespace mirelune
