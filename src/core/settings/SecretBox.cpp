/*
 * Seals and opens short texts with one key that is loaded on first use and then kept in memory.
 * Both directions go through LoadKey, but only sealing may create the key file. The label is
 * authenticated along with the text without being stored in it, so a value sealed under one name
 * does not open under another. Failures come back as nullopt, and callers decide what to do
 * without the value.
 */
#include "core/settings/SecretBox.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/common/Base64.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/settings/UserDirectory.h"

namespace mirelune {
namespace {

// 12 bytes is OpenSSL's default nonce length for GCM, so neither direction sets a length. Both
// sizes are part of the stored layout; changing either makes existing values unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool ReadExact(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    // End of file before n bytes counts as failure, so a short key file is refused; the extra read
    // below refuses a long one.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  // The key file holds exactly the key.
  uint8_t extra;
  return ::read(fd, &extra, 1) == 0;
}

}  // namespace

SecretBox::SecretBox(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

std::filesystem::path SecretBox::DefaultKeyFile() { return UserDirectory() / "settings.key"; }

bool SecretBox::LoadKey(bool create) {
  if (haveKey_) return true;
  // Not blocking: a FIFO (or a device) in the key's place must not hold the start; the checks
  // below refuse anything but a private regular file.
  int fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    // Mode 0600 passes because 0600 & 077 is 0, while 0640 leaves 040 and is refused. fstat looks
    // at the descriptor already open, so the file checked is the file read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && ReadExact(fd, key_.data(), key_.size());
    ::close(fd);
    if (!ok)
      Trace("SecretBox: key file %s is not a private 32-byte file; ignored", keyFile_.c_str());
    haveKey_ = ok;
    return ok;
  }
  // Only a missing file leads to a new key. One that exists but is refused is left in place, since
  // replacing it would make the values sealed with it unreadable.
  if (!create || errno != ENOENT) return false;

  std::error_code ec;
  std::filesystem::create_directories(keyFile_.parent_path(), ec);
  // O_EXCL makes this fail if another process has created the file meanwhile, so its key is not
  // overwritten; a later call reads that key instead.
  fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  RandomBytes(key_.data(), key_.size());
  // fsync comes before the key is first used, so no value is sealed with a key that has not
  // reached the disk.
  bool ok = ::write(fd, key_.data(), key_.size()) == static_cast<ssize_t>(key_.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  // A partly written file would be refused by each later LoadKey, so it is removed and the next
  // call can start afresh.
  if (!ok) {
    ::unlink(keyFile_.c_str());
    return false;
  }
  haveKey_ = true;
  return true;
}

std::optional<std::string> SecretBox::Protect(std::string_view clear, std::string_view label) {
  if (!LoadKey(true)) return std::nullopt;
  uint8_t nonce[kNonceSize];
  RandomBytes(nonce, sizeof nonce);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string blob(reinterpret_cast<const char*>(nonce), kNonceSize);
  // Room for all three parts: a password of 6 bytes gives 12 + 6 + 16 = 34.
  blob.resize(kNonceSize + clear.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data()) + kNonceSize;
  int len = 0;
  int total = 0;
  // The label goes in first with no output buffer, which is how EVP takes data that is
  // authenticated but not encrypted.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1)
    return std::nullopt;
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1) return std::nullopt;
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + total) != 1)
    return std::nullopt;
  blob.resize(kNonceSize + static_cast<size_t>(total) + kTagSize);
  return std::string(kPrefix) + Base64Encode(blob);
}

std::optional<std::string> SecretBox::Unprotect(std::string_view stored, std::string_view label) {
  if (!IsProtected(stored)) return std::string(stored);
  auto blob = Base64Decode(stored.substr(kPrefix.size()));
  // The size test keeps cipherLen below from wrapping; exactly 28 bytes is an empty text. The key
  // is not created here, because a new one could not open an old value.
  if (!blob || blob->size() < kNonceSize + kTagSize || !LoadKey(false)) return std::nullopt;

  const auto* bytes = reinterpret_cast<const unsigned char*>(blob->data());
  size_t cipherLen = blob->size() - kNonceSize - kTagSize;
  std::string clear(cipherLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int total = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, bytes + kNonceSize, static_cast<int>(cipherLen)) != 1)
    return std::nullopt;
  total = len;
  std::array<unsigned char, kTagSize> tag;
  std::copy(bytes + kNonceSize + cipherLen, bytes + blob->size(), tag.begin());
  // The tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so clear is returned only afterwards.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
    return std::nullopt;
  total += len;
  clear.resize(static_cast<size_t>(total));
  return clear;
}

}  // namespace mirelune
