// The rules the options pages apply that need no window: number fields, the proxy check, the
// "set.dat" file of the HTTP proxy login and the file count of a shared directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

class SecretBox;
struct Settings;

// A number field as the user typed it: leading blanks skipped, then decimal digits up to the first
// other character. Empty, negative or not a number gives 0; too large saturates.
uint32_t ParseDecimalField(std::string_view text);

// A host name (labels of letters, digits and inner "-", 1 to 63 characters each, joined by ".",
// at most 253 in all) or a dotted IPv4 address; a text of digits and dots must be an address.
bool IsValidHostName(std::string_view host);

// A port field: decimal digits only (blanks around them allowed) giving min..65535. "99999x",
// "70000", "-1" and the empty text are refused.
std::optional<int> ParsePortField(std::string_view text, int min = 1);

// A count field: decimal digits only (blanks around allowed) giving 0..max.
std::optional<long> ParseCountField(std::string_view text, long max);

// The "Proxy" page's fields as texts, and which proxy is chosen (0 none, 1 HTTP, 2 SOCKS).
struct ProxyPageValues {
  int used = 0;
  std::string addr, port, username, password;
  std::string socksAddr, socksPort, socksUsername, socksPassword;
  bool operator==(const ProxyPageValues&) const = default;
};

// The page as it shows `settings`: a port of 0 shows empty.
ProxyPageValues ProxyPageFromSettings(const Settings& settings);

// The message that refuses the page, or empty when it may be applied: the chosen proxy needs a
// valid host name or address and a port of 1 to 65535. *field gets the refused field's index
// (0-3 the HTTP address, port, user, password; 4-7 the same of SOCKS).
std::string CheckProxyPage(const ProxyPageValues& page, int* field = nullptr);

// Copies the choice and the eight fields into `settings` (a port that is not 1-65535 as 0).
void CopyProxyPage(const ProxyPageValues& page, Settings& settings);

// "set.dat": the HTTP proxy user name and the password on two lines, the password in the
// protected form of the settings store (empty stays empty). Written atomically, readable only by
// the user. False when it cannot be written or no key protects the password (then nothing is
// written: the password never goes out in clear).
bool WriteSetDat(const std::filesystem::path& file, const std::string& username,
                 const std::string& password, SecretBox& secrets);

// The files under `directory` and all its subdirectories (directories are not counted; linked
// directories are not followed). Unreadable parts count nothing.
uint64_t CountFiles(const std::filesystem::path& directory);

}  // namespace mirelune
