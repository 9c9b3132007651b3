// Private-profile (.ini) files. Input: a section name, a key and a value (a length byte and the
// bytes each), then the file text. A file that is loaded and saved must load to the same content
// and save to the same bytes; a value set with a writable section and key must read back as it
// was given.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/common/IniFile.h"

namespace {

using namespace mirelune;

void CheckSameContent(const IniFile& a, const IniFile& b) {
  FUZZ_CHECK(a.Sections() == b.Sections());
  for (const std::string& section : a.Sections()) {
    FUZZ_CHECK(a.Keys(section) == b.Keys(section));
    for (const std::string& key : a.Keys(section)) {
      FUZZ_CHECK(a.GetString(section, key, "", 1 << 20) == b.GetString(section, key, "", 1 << 20));
      FUZZ_CHECK(a.GetInt(section, key, 7) == b.GetInt(section, key, 7));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBytes in(data, size);
  const std::string section(in.Piece(64));
  const std::string key(in.Piece(64));
  const std::string value(in.Piece(64));
  const std::string_view text = in.Rest();

  IniFile ini("unused.ini");
  ini.Parse(text);
  const std::string saved = ini.Serialize();
  // TODO: enable once a rewrite keeps each line's own end (CR CR LF, or an LF line in a CR LF
  // file): `if (text.ends_with('\n')) FUZZ_CHECK(saved == text);`
  // TODO: enable for every file once the writer keeps the CR of a line ending CR CR LF (or CR CR
  // at the end of the file).
  if (text.find("\r\r\n") == std::string_view::npos && !text.ends_with("\r\r")) {
    IniFile reloaded("unused.ini");
    reloaded.Parse(saved);
    FUZZ_CHECK(reloaded.Serialize() == saved);
    CheckSameContent(ini, reloaded);
  }

  ini.SetString(section, key, value);
  IniFile changed("unused.ini");
  changed.Parse(ini.Serialize());
  CheckSameContent(ini, changed);
  std::string expected = value;
  for (char& c : expected) {
    if (c == '\n') c = ' ';
  }
  // TODO: enable once the writer keeps values with white space at either end, a pair of
  // surrounding quotes or a CR (it writes the first two bare, so reading trims and unquotes them,
  // and turns a CR into a space).
  constexpr std::string_view kSpace = " \t\r\v\f";
  const bool bare = expected.empty() ||
                    (expected.find('\r') == std::string::npos &&
                     kSpace.find(expected.front()) == std::string::npos &&
                     kSpace.find(expected.back()) == std::string::npos &&
                     !(expected.size() >= 2 && expected.front() == '"' && expected.back() == '"'));
  if (IniFile::IsWritableName(section, key) && bare) {
    FUZZ_CHECK(changed.GetString(section, key, "", 1 << 20) == expected);
    ini.SetString(section, key, std::nullopt);
    changed.Parse(ini.Serialize());
    FUZZ_CHECK(changed.GetString(section, key, "(none)") == "(none)");
  }
  return 0;
}
