// GGEP blocks and the extension areas of queries and hit results. Every input is read as a block
// and split as an area; a block that reads is written again (plainly and with no NUL) and must
// read back the same, and what the area splitter keeps obeys its rules.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/wire/Ggep.h"

namespace {

using namespace mirelune;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void CheckExtensions(const GgepBlock& block) {
  size_t total = 0;
  for (const GgepExtension& e : block.extensions) {
    FUZZ_CHECK(!e.id.empty() && e.id.size() <= 15 && e.id.find('\0') == std::string::npos);
    total += e.data.size();
  }
  FUZZ_CHECK(!block.extensions.empty());
  FUZZ_CHECK(total <= kGgepMaxData);
}

// COBS adds a byte for every 254 (and one more): such data may no longer fit a length.
bool FitsEncoded(const std::string& data, bool noNul) {
  if (!noNul || data.find('\0') == std::string::npos) return true;
  return data.size() + data.size() / 254 + 1 <= kGgepMaxData;
}

void CheckRewrite(const GgepBlock& block, bool noNul) {
  const std::string again = WriteGgep(block.extensions, noNul);
  bool fits = true;
  for (const GgepExtension& e : block.extensions) fits = fits && FitsEncoded(e.data, noNul);
  if (again.empty()) {
    FUZZ_CHECK(!fits);
    return;
  }
  if (noNul) FUZZ_CHECK(again.find('\0') == std::string::npos);
  const auto back = ReadGgep(Bytes(again), again.size());
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->size == again.size());
  FUZZ_CHECK(back->extensions.size() == block.extensions.size());
  for (size_t i = 0; i < block.extensions.size(); ++i) {
    FUZZ_CHECK(back->extensions[i].id == block.extensions[i].id);
    FUZZ_CHECK(back->extensions[i].data == block.extensions[i].data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto block = ReadGgep(data, size)) {
    FUZZ_CHECK(block->size >= 4 && block->size <= size);
    CheckExtensions(*block);
    CheckRewrite(*block, false);
    CheckRewrite(*block, true);
    // The block ends where its lengths say: bytes after it change nothing.
    const auto alone = ReadGgep(data, block->size);
    FUZZ_CHECK(alone && alone->size == block->size &&
               alone->extensions.size() == block->extensions.size() &&
               alone->extensions.back().data == block->extensions.back().data);
  }

  const ExtensionArea area = SplitExtensionArea(data, size);
  for (const std::string& text : area.texts) {
    FUZZ_CHECK(!text.empty() && text.find('\x1C') == std::string::npos);
    FUZZ_CHECK(static_cast<uint8_t>(text[0]) != kGgepMagic);
  }
  if (!area.ggep) return 0;
  CheckExtensions(*area.ggep);
  if (const GgepExtension* h = area.ggep->Find("H")) {
    if (const auto sha1 = ReadGgepSha1(h->data)) {
      FUZZ_CHECK(h->data.compare(1, 20, std::string(sha1->begin(), sha1->end())) == 0);
    }
  }
  return 0;
}
