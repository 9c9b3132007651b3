// Basic authentication against a password file of "user:password" lines. A password may be
// plain text or a crypt(3) hash ("$2y$..." as htpasswd -B writes, "$6$"/"$5$" as mkpasswd writes).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The credentials of an Authorization value "Basic <base64>": characters outside the base64
// alphabet are skipped, at most 500 decoded bytes are used, user and password split at the first
// ":". nullopt without "Basic " or without ":".
std::optional<BasicCredentials> DecodeBasicCredentials(std::string_view authorization);

// Whether `given` matches one stored password (plain or hashed). Hashes that libcrypt does not
// know (e.g. "$apr1$") never match.
bool PasswordMatches(std::string_view stored, std::string_view given);

enum class PasswordVerdict { kAllowed, kRefused, kUnreadable };

// The first line for the user decides; lines without ":" are skipped; no line for the user
// refuses. kUnreadable when the file cannot be read.
PasswordVerdict CheckPasswordFile(const std::filesystem::path& file,
                                  const std::optional<std::string>& authorization);

}  // namespace mirelune
