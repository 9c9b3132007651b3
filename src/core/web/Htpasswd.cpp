/*
 * Checks a Basic Authorization value against a password file: it decodes the user and password,
 * scans for the first line with that user, and compares the rest of the line as plain text or by
 * hashing the given password again. CheckPasswordFile drives the other functions. Nothing is kept
 * between calls, so an edited file counts from the next check.
 */
#include "core/web/Htpasswd.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <fstream>
#include <memory>

#include "core/common/Base64.h"

namespace mirelune {
namespace {

constexpr size_t kMaxCredentialBytes = 500;
constexpr size_t kMaxLineChars = 10000;

bool EqualConstantTime(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both texts, so they must agree in size first.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "$id$..." with a lower-case alphanumeric id: a crypt(3) setting, not a plain password.
bool LooksHashed(std::string_view stored) {
  if (stored.size() < 3 || stored[0] != '$') return false;
  // For "$6$..." the scan stops at index 2, on the second "$". "$$x" has an empty id and is
  // treated as a plain password.
  size_t i = 1;
  while (i < stored.size() && ((stored[i] >= 'a' && stored[i] <= 'z') ||
                               (stored[i] >= '0' && stored[i] <= '9'))) {
    ++i;
  }
  return i > 1 && i < stored.size() && stored[i] == '$';
}

}  // namespace

std::optional<BasicCredentials> DecodeBasicCredentials(std::string_view authorization) {
  constexpr std::string_view kBasic = "Basic ";
  if (authorization.substr(0, kBasic.size()) != kBasic) return std::nullopt;
  const std::string decoded =
      Base64DecodeSkipping(authorization.substr(kBasic.size()), kMaxCredentialBytes);
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Only the first colon splits, so "user:a:b" gives the password "a:b".
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

bool PasswordMatches(std::string_view stored, std::string_view given) {
  if (!LooksHashed(stored)) return EqualConstantTime(stored, given);
  const std::string setting(stored);
  const std::string phrase(given);
  // crypt reads up to the first zero byte, so without this test anything after it would be ignored
  // and a longer phrase could match.
  if (phrase.find('\0') != std::string::npos) return false;
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // A failed hash is null or starts with "*"; it never equals a stored "$..." text.
  if (hashed == nullptr || hashed[0] == '*') return false;
  // The stored text holds its own method and salt, so using it as the setting reproduces it
  // exactly when the password is right. hashed may point into data, so the comparison comes before
  // the wipe.
  const bool same = EqualConstantTime(hashed, stored);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return same;
}

PasswordVerdict CheckPasswordFile(const std::filesystem::path& file,
                                  const std::optional<std::string>& authorization) {
  std::ifstream in(file, std::ios::binary);
  // Tested before the credentials, so an unreadable file is reported even when the request carries
  // none.
  if (!in) return PasswordVerdict::kUnreadable;
  if (!authorization) return PasswordVerdict::kRefused;
  const std::optional<BasicCredentials> creds = DecodeBasicCredentials(*authorization);
  if (!creds) return PasswordVerdict::kRefused;

  std::string line;
  while (std::getline(in, line)) {
    // An overlong line is cut; its rest is never read as a line of its own.
    if (line.size() > kMaxLineChars) line.resize(kMaxLineChars);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (std::string_view(line).substr(0, colon) != creds->user) continue;
    return PasswordMatches(std::string_view(line).substr(colon + 1), creds->password)
               ? PasswordVerdict::kAllowed
               : PasswordVerdict::kRefused;
  }
  // getline stops at a read error just as at the end of the file; bad() tells the two apart.
  if (in.bad()) return PasswordVerdict::kUnreadable;
  return PasswordVerdict::kRefused;
}

}  // namespace mirelune
