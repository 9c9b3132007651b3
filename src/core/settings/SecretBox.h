// Protects the stored passwords: AES-256-GCM with a random per-user key kept in a file only the
// user can read. The stored form is text: "protected:1:" + base64(nonce | ciphertext | tag).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

class SecretBox {
 public:
  static constexpr std::string_view kPrefix = "protected:1:";

  // `keyFile` is read when first needed; it is created (mode 0600) the first time a value is
  // protected.
  explicit SecretBox(std::filesystem::path keyFile);

  static std::filesystem::path DefaultKeyFile();
  static bool IsProtected(std::string_view stored) { return stored.starts_with(kPrefix); }

  // The protected form of `clear`, bound to `label` (the value's name); nullopt when no key can be
  // had (the key file cannot be read or created).
  std::optional<std::string> Protect(std::string_view clear, std::string_view label);

  // Reverses Protect. A value without the prefix is a plain value and comes back unchanged.
  // nullopt when a protected value cannot be opened (wrong key, tampered or damaged).
  std::optional<std::string> Unprotect(std::string_view stored, std::string_view label);

 private:
  bool LoadKey(bool create);

  std::filesystem::path keyFile_;
  std::array<uint8_t, 32> key_{};
  bool haveKey_ = false;
};

}  // namespace mirelune
