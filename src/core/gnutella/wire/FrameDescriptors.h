// Cuts the bytes read from a connected node into complete descriptors. Works in place on the
// caller's buffer; the caller keeps the unfinished tail for the next read.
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

// Hands every complete descriptor of buffer[0, length) to sink, in order, and returns how many
// bytes at the end of the buffer belong to a descriptor that has not fully arrived (whatever its
// function) or are too few to judge; the caller puts them in front of the next read. A header
// that does not fit the table of accepted lengths is skipped one byte at a time.
size_t FrameDescriptors(const uint8_t* buffer, size_t length, DescriptorSink& sink);

}  // namespace mirelune
