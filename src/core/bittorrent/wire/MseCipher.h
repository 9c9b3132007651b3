// RC4 for the encrypted peer stream: a key schedule and a keystream XORed over the bytes in
// place. Both directions of a connection keep one each; the first 1024 bytes of the keystream
// are thrown away before any data (those bytes leak the key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirelune {

class Rc4 {
 public:
  Rc4() = default;
  explicit Rc4(std::string_view key);
  void Apply(char* data, size_t n);
  void Apply(uint8_t* data, size_t n) { Apply(reinterpret_cast<char*>(data), n); }
  void Discard(size_t n);

 private:
  std::array<uint8_t, 256> s_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace mirelune
