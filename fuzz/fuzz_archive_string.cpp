// Binary archive strings and numbers as the saved lists hold them. The input is read as a run of
// strings; each one read is written again and must give back its own bytes when its length was
// written the short way (the writer's way), and read back the same in any case.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/common/ArchiveString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view bytes = fuzz::AsText(data, size);
  ArchiveReader reader(bytes);
  while (!reader.AtEnd()) {
    const size_t before = reader.Remaining();
    const std::string_view at = bytes.substr(size - before);
    const std::optional<std::string> s = reader.ReadString();
    if (!s) {
      FUZZ_CHECK(reader.Failed() && reader.Remaining() == before);
      FUZZ_CHECK(!reader.ReadU8());  // one failure fails every later read
      break;
    }
    const size_t used = before - reader.Remaining();
    ArchiveWriter writer;
    writer.WriteString(*s);
    const std::string& again = writer.Bytes();
    // The writer picks the shortest length form; a reader also takes the longer forms.
    const size_t prefix = s->size() < 0xFF ? 1 : s->size() < 0xFFFE ? 3 : 7;
    FUZZ_CHECK(again.size() == prefix + s->size());
    if (used == again.size()) FUZZ_CHECK(again == at.substr(0, used));
    FUZZ_CHECK(used >= again.size());
    const std::string copy = again;
    ArchiveReader back(copy);
    FUZZ_CHECK(back.ReadString() == s && back.AtEnd());
  }

  // Numbers: what is written reads back, little-endian.
  ArchiveReader numbers(bytes);
  const auto u32 = numbers.ReadU32();
  const auto i32 = numbers.ReadI32();
  const auto u16 = numbers.ReadU16();
  if (u32 && i32 && u16) {
    ArchiveWriter w;
    w.WriteU32(*u32);
    w.WriteI32(*i32);
    w.WriteU16(*u16);
    FUZZ_CHECK(w.Bytes() == bytes.substr(0, 10));
  }
  return 0;
}
