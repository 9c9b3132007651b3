// The per-user settings store file. Input: a key, a value name and a text value (a length byte
// and the bytes each), a number (four bytes), then the file's text. The file is loaded from disk
// the way the program opens it; saved and loaded again it must hold the same keys and values,
// with nothing skipped, and save to the same text. A value set and saved must read back as set.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/settings/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  fuzz::InputBytes in(data, size);
  const std::string key(in.Piece(64));
  const std::string name(in.Piece(64));
  const std::string text(in.Piece(64));
  const uint32_t number = in.U32();
  const std::string_view file = in.Rest();

  const std::filesystem::path path = fuzz::ScratchDirectory() / "settings.reg";
  fuzz::WriteFile(path, file);
  SettingsStore store(path);
  SettingsStore parsed("unused.reg");
  parsed.Parse(file);
  const std::string saved = store.Serialize();
  FUZZ_CHECK(parsed.Serialize() == saved);

  SettingsStore reloaded("unused.reg");
  FUZZ_CHECK(reloaded.Parse(saved));
  FUZZ_CHECK(reloaded.Serialize() == saved);

  {
    SettingsStore::Batch batch(store);
    // A key with a line break cannot be written (it stands bare on its own line): refused.
    if (!store.CreateKey(key)) {
      FUZZ_CHECK(key.empty() || key.find('\n') != std::string::npos);
      return 0;
    }
    FUZZ_CHECK(store.SetText(key, name, text));
    FUZZ_CHECK(store.SetNumber(key, std::string(name) + "#", number));
  }
  SettingsStore after(path);
  FUZZ_CHECK(after.Query(key, name) == StoreValue::Text(text));
  FUZZ_CHECK(after.Query(key, std::string(name) + "#") == StoreValue::Number(number));
  return 0;
}
