/*
 * RC4 whose state carries on from one Apply or Discard call to the next, so a stream may be cut
 * into chunks anywhere if its bytes pass once and in order.
 */
#include "core/bittorrent/wire/MseCipher.h"

#include <utility>

namespace mirelune {

Rc4::Rc4(std::string_view key) {
  for (size_t k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
  // The loop below takes a remainder by key.size(), which must not be 0.
  if (key.empty()) return;
  uint8_t j = 0;
  for (size_t k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + s_[k] + static_cast<uint8_t>(key[k % key.size()]));
    std::swap(s_[k], s_[j]);
  }
}

void Rc4::Apply(char* data, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    data[k] = static_cast<char>(static_cast<uint8_t>(data[k]) ^
                                s_[static_cast<uint8_t>(s_[i_] + s_[j_])]);
  }
}

// Encrypts throwaway bytes to advance the state: 1024 takes four rounds of 256.
void Rc4::Discard(size_t n) {
  char scratch[256];
  while (n > 0) {
    const size_t step = n < sizeof scratch ? n : sizeof scratch;
    for (size_t k = 0; k < step; ++k) scratch[k] = 0;
    Apply(scratch, step);
    n -= step;
  }
}

}  // namespace mirelune
