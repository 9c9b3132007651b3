// Query routing: the patch inflater and the keyword cutters and hash that fill and probe the
// table. The input is inflated as patch data; when it yields a whole table, the table is sent
// again through the route table messages and must come back the same. The same bytes are cut as
// a file name and as a search text.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/FrameDescriptors.h"
#include "core/gnutella/route/QueryRoutingHash.h"
#include "core/gnutella/route/RouteTableMessages.h"

namespace {

using namespace mirelune;

struct PatchData : DescriptorSink {
  int resets = 0;
  int patches = 0;
  std::string data;
  void OnDescriptor(const DescriptorView& d) override {
    FUZZ_CHECK(d.Function() == kFunctionRouteTable);
    const uint8_t* p = d.Payload();
    if (p[0] == 0) {
      ++resets;
      FUZZ_CHECK(d.PayloadLength() == 6 && ReadLe32(p + 1) == kQueryRoutingSlots && p[5] == 2);
      return;
    }
    FUZZ_CHECK(p[0] == 1 && d.PayloadLength() > 5);
    ++patches;
    FUZZ_CHECK(p[1] == patches && p[3] == 1 && p[4] == 8);
    data.append(reinterpret_cast<const char*>(p) + 5, d.PayloadLength() - 5);
  }
};

void CheckWord(const std::string& word) {
  FUZZ_CHECK(word.size() >= 2);
  for (char c : word) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  std::string upper = word;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  FUZZ_CHECK(QueryRoutingHash(upper) == QueryRoutingHash(word));
  FUZZ_CHECK(QueryRoutingHashBits(word, 32) >> 16 == QueryRoutingHash(word));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(fuzz::AsText(data, size));

  const auto table = InflatePatch(bytes, kQueryRoutingSlots);
  if (table) {
    FUZZ_CHECK(table->size() <= kQueryRoutingSlots);
    if (table->size() == kQueryRoutingSlots) {
      const std::vector<uint8_t> slots(table->begin(), table->end());
      const std::vector<std::string> messages = BuildRouteTableMessages(slots);
      FUZZ_CHECK(!messages.empty());
      PatchData sink;
      for (const std::string& m : messages) {
        const size_t tail =
            FrameDescriptors(reinterpret_cast<const uint8_t*>(m.data()), m.size(), sink);
        FUZZ_CHECK(tail == 0);
      }
      FUZZ_CHECK(sink.resets == 1 && sink.patches >= 1);
      const auto sent = InflatePatch(sink.data, kQueryRoutingSlots);
      FUZZ_CHECK(sent && sent->size() == kQueryRoutingSlots);
      for (size_t i = 0; i < kQueryRoutingSlots; ++i) {
        FUZZ_CHECK((*sent)[i] == ((*table)[i] != 0 ? '\xFF' : '\0'));
      }
    }
  }

  const std::vector<std::string> keywords = IndexKeywords(bytes);
  for (size_t i = 0; i < keywords.size(); ++i) {
    CheckWord(keywords[i]);
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(keywords[j] != keywords[i]);
  }
  for (const std::string& word : QueryWords(bytes)) CheckWord(word);
  return 0;
}
