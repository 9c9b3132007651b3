// SHA-1 through OpenSSL EVP.
#include "core/common/Sha1.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace mirelune {

namespace {

[[noreturn]] void DigestFailure(const char* what) {
  // The digest primitives fail only on a broken crypto library; no result would be trustworthy.
  std::fprintf(stderr, "mirelune: SHA-1 %s failed\n", what);
  std::abort();
}

}  // namespace

void Sha1::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  Start();
}

Sha1::~Sha1() = default;
// Moving hands over the OpenSSL context, so the source is left without one and may only be
// destroyed or assigned to.
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

void Sha1::Start() {
  if (EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1) DigestFailure("init");
}

void Sha1::Update(const void* data, size_t n) {
  // An empty view may carry a null pointer; returning here keeps it from OpenSSL and leaves the
  // running digest as it was.
  if (n == 0) return;
  if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) DigestFailure("update");
}

void Sha1::Update(std::string_view s) { Update(s.data(), s.size()); }

Sha1Digest Sha1::Final() {
  Sha1Digest digest{};
  unsigned int len = 0;
  // A reported length other than the array's 20 bytes counts as a failure too.
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1 || len != digest.size()) {
    DigestFailure("final");
  }
  // A finalised context takes no more data until it is initialised again, so this makes the object
  // ready for the next message.
  Start();
  return digest;
}

Sha1Digest Sha1Of(std::string_view bytes) {
  Sha1 sha;
  sha.Update(bytes);
  return sha.Final();
}

std::string ToHex(const uint8_t* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 gives 'a' (10), then '7'.
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

}  // namespace mirelune
