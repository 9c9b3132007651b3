// Cuts the bytes read from a connected node into complete descriptors by the payload length of
// each header. Works in place on the caller's buffer; the caller keeps the unfinished tail for
// the next read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gnutella/wire/Descriptor.h"

namespace mirelune {

class DescriptorSink {
 public:
  virtual ~DescriptorSink() = default;
  virtual void OnDescriptor(const DescriptorView& descriptor) = 0;
};

// Hands every complete descriptor of buffer[0, length) to sink, in order, whatever its function,
// and returns how many bytes at the end of the buffer belong to a descriptor that has not fully
// arrived; the caller puts them in front of the next read. A header announcing a payload over
// kMaxPayload stops the framing and sets *tooLarge: the stream cannot be followed past it, and
// the connection is to be closed (searching the bytes for something that looks like a header
// would answer garbage).
size_t FrameDescriptors(const uint8_t* buffer, size_t length, DescriptorSink& sink,
                        bool* tooLarge = nullptr);

}  // namespace mirelune
