#include "core/gnutella/wire/FrameDescriptors.h"

namespace mirelune {

size_t FrameDescriptors(const uint8_t* buffer, size_t length, DescriptorSink& sink) {
  size_t i = 0;
  while (length - i >= kDescriptorHeaderSize) {
    const uint8_t function = buffer[i + 16];
    const uint32_t payload = ReadLe32(buffer + i + 19);
    if (!AcceptedPayload(function, payload)) {
      // Exactly one header's worth left: keep it, the next read may complete the picture.
      if (i >= length - kDescriptorHeaderSize) break;
      ++i;
      continue;
    }
    // payload is at most 32768 here, so the sum cannot wrap.
    const size_t whole = kDescriptorHeaderSize + payload;
    if (length - i < whole) break;
    sink.OnDescriptor(DescriptorView{buffer + i, whole});
    i += whole;
  }
  return length - i;
}

}  // namespace mirelune
