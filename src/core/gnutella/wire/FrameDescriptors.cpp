/*
 * Walks a received buffer header by header and passes each complete descriptor to the sink as a
 * view into that same buffer.
 */
#include "core/gnutella/wire/FrameDescriptors.h"

namespace mirelune {

size_t FrameDescriptors(const uint8_t* buffer, size_t length, DescriptorSink& sink,
                        bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  size_t i = 0;
  // i never exceeds length, so this unsigned subtraction cannot wrap.
  while (length - i >= kDescriptorHeaderSize) {
    const uint32_t payload = ReadLe32(buffer + i + 19);
    if (payload > kMaxPayload) {
      if (tooLarge != nullptr) *tooLarge = true;
      return length - i;
    }
    // payload is at most 65536 here, so the sum cannot wrap.
    const size_t whole = kDescriptorHeaderSize + payload;
    if (length - i < whole) break;
    sink.OnDescriptor(DescriptorView{buffer + i, whole});
    i += whole;
  }
  return length - i;
}

}  // namespace mirelune
