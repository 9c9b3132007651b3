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
  // A rewrite keeps every line and its own end.
  if (text.ends_with('\n') || text.empty()) FUZZ_CHECK(saved == text);
  IniFile reloaded("unused.ini");
  reloaded.Parse(saved);
  FUZZ_CHECK(reloaded.Serialize() == saved);
  CheckSameContent(ini, reloaded);

  ini.SetString(section, key, value);
  IniFile changed("unused.ini");
  changed.Parse(ini.Serialize());
  CheckSameContent(ini, changed);
  std::string expected = value;
  for (char& c : expected) {
    if (c == '\n') c = ' ';
  }
  if (IniFile::IsWritableName(section, key)) {
    FUZZ_CHECK(changed.GetString(section, key, "", 1 << 20) == expected);
    ini.SetString(section, key, std::nullopt);
    changed.Parse(ini.Serialize());
    FUZZ_CHECK(changed.GetString(section, key, "(none)") == "(none)");
  }
  return 0;
}
