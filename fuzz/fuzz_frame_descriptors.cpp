// Descriptor framing of a node connection. Input: a count byte c, c piece lengths (0 reads as
// 256), then the stream. The stream is framed once whole and once read piece by piece the way a
// connection carries its unfinished tail into the next read; both must hand out the same
// descriptors, keep the same tail and stop at the same header announcing too much.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/FrameDescriptors.h"

namespace {

struct Collect : mirelune::DescriptorSink {
  std::vector<std::string> descriptors;
  void OnDescriptor(const mirelune::DescriptorView& d) override {
    FUZZ_CHECK(d.size >= mirelune::kDescriptorHeaderSize);
    FUZZ_CHECK(d.PayloadLength() <= mirelune::kMaxPayload);
    FUZZ_CHECK(d.size == mirelune::kDescriptorHeaderSize + d.PayloadLength());
    descriptors.emplace_back(d.Bytes());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirelune::fuzz::InputBytes in(data, size);
  std::vector<size_t> pieces(in.U8() % 16);
  for (size_t& p : pieces) {
    const uint8_t length = in.U8();
    p = length == 0 ? 256 : length;
  }
  const std::string_view stream = in.Rest();

  Collect whole;
  bool wholeTooLarge = false;
  const size_t wholeTail = mirelune::FrameDescriptors(
      reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), whole, &wholeTooLarge);
  FUZZ_CHECK(wholeTail <= stream.size());

  Collect cut;
  std::string buffer;
  size_t at = 0;
  size_t next = 0;
  bool cutTooLarge = false;
  while (at < stream.size() && !cutTooLarge) {
    const size_t n = pieces.empty() ? stream.size() : pieces[next++ % pieces.size()];
    buffer.append(stream.substr(at, n));
    at += std::min(n, stream.size() - at);
    const size_t tail = mirelune::FrameDescriptors(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                   buffer.size(), cut, &cutTooLarge);
    FUZZ_CHECK(tail <= buffer.size());
    buffer.erase(0, buffer.size() - tail);
  }
  FUZZ_CHECK(cut.descriptors == whole.descriptors);
  FUZZ_CHECK(cutTooLarge == wholeTooLarge);
  if (!wholeTooLarge) FUZZ_CHECK(buffer == stream.substr(stream.size() - wholeTail));
  return 0;
}
