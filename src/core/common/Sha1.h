// SHA-1 over OpenSSL's EVP interface: the one hash routine for file hashes, info hashes and
// piece checks, plus the lower-case hex form of byte strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace mirelune {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(Sha1&&) noexcept;
  Sha1& operator=(Sha1&&) noexcept;
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void Update(const void* data, size_t n);
  void Update(std::string_view s);
  // Returns the digest of everything fed since construction or the last Final, then starts over.
  Sha1Digest Final();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  void Start();
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

Sha1Digest Sha1Of(std::string_view bytes);

// Lower-case hexadecimal, two characters per byte.
std::string ToHex(const uint8_t* data, size_t n);

}  // namespace mirelune
