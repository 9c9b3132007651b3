/*
 * Turns what the user typed on the options pages into checked values, and refuses what does not
 * fit with a message and a field index. The strict port parser rests on the count parser, and both
 * the proxy check and the copy into the settings use it, so they agree on what a port is. The
 * proxy check and the copy are separate steps: the copy refuses nothing, so a caller has to check
 * first. Two helpers work on disk, one writing the proxy login with its password sealed, the other
 * walking a directory tree.
 */
#include "core/settings/OptionRules.h"

#include <limits>
#include <system_error>

#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/settings/SecretBox.h"
#include "core/settings/Settings.h"

namespace mirelune {
namespace {

// The empty text for 0 survives a round trip: ParsePortField refuses it and CopyProxyPage stores 0
// again.
std::string PortText(int32_t port) {
  return port == 0 ? std::string() : std::to_string(static_cast<uint32_t>(port));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The message about one proxy's address and port, or empty; *field the offending one (0 or 1).
std::string ProxyProblem(const char* name, const std::string& addr, const std::string& port,
                         int* field) {
  const std::string_view host = Trim(addr);
  if (host.empty()) {
    *field = 0;
    return std::string(name) + " Proxy: the address is missing";
  }
  if (!IsValidHostName(host)) {
    *field = 0;
    return std::string(name) + " Proxy: \"" + std::string(host) +
           "\" is not a host name or an IPv4 address";
  }
  if (!ParsePortField(port)) {
    *field = 1;
    return std::string(name) + " Proxy: the port must be a number from 1 to 65535" +
           (Trim(port).empty() ? std::string() : ", not \"" + port + "\"");
  }
  return {};
}

}  // namespace

bool IsValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) {
    // Only digits and dots: four numbers of 0-255.
    int parts = 0;
    size_t start = 0;
    for (;;) {
      const size_t dot = host.find('.', start);
      const std::string_view part =
          host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // The empty and length tests come before std::stoi, which throws on an empty text or a
      // number too large for int; three digits give at most 999. A trailing dot, as in "1.2.3.4.",
      // leaves an empty last part and is refused.
      if (part.empty() || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
      ++parts;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return parts == 4;
  }
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-')
        return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<long> ParseCountField(std::string_view text, long max) {
  text = Trim(text);
  // The length cap bounds the sum at 9999999999 before it is compared with max. It counts leading
  // zeros too, so eleven characters are refused even when they spell a small number.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<int> ParsePortField(std::string_view text, int min) {
  const std::optional<long> port = ParseCountField(text, 65535);
  if (!port || *port < min) return std::nullopt;
  return static_cast<int>(*port);
}

uint32_t ParseDecimalField(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Stopping at the first excess keeps the 64-bit sum from wrapping, however many digits follow:
    // "5000000000" reaches 500000000 after nine digits, passes 4294967295 with the tenth and
    // returns that limit.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

ProxyPageValues ProxyPageFromSettings(const Settings& s) {
  ProxyPageValues page;
  page.used = s.proxy_used;
  page.addr = s.proxy_addr;
  page.port = PortText(s.proxy_port);
  page.username = s.proxy_username;
  page.password = s.proxy_password;
  page.socksAddr = s.proxy_socks_addr;
  page.socksPort = PortText(s.proxy_socks_port);
  page.socksUsername = s.proxy_socks_username;
  page.socksPassword = s.proxy_socks_password;
  return page;
}

std::string CheckProxyPage(const ProxyPageValues& page, int* field) {
  int at = 0;
  std::string message;
  if (page.used == 1) message = ProxyProblem("HTTP", page.addr, page.port, &at);
  if (page.used == 2) {
    message = ProxyProblem("SOCKS", page.socksAddr, page.socksPort, &at);
    // ProxyProblem answers 0 or 1 within one proxy; the shift moves it to the SOCKS half of the
    // page, so a bad SOCKS port is field 5. When there is no message the shifted value is dropped
    // for -1.
    at += 4;
  }
  if (field != nullptr) *field = message.empty() ? -1 : at;
  return message;
}

void CopyProxyPage(const ProxyPageValues& page, Settings& s) {
  s.proxy_used = page.used;
  s.proxy_addr = std::string(Trim(page.addr));
  s.proxy_port = ParsePortField(page.port).value_or(0);
  s.proxy_username = page.username;
  s.proxy_password = page.password;
  s.proxy_socks_addr = std::string(Trim(page.socksAddr));
  s.proxy_socks_port = ParsePortField(page.socksPort).value_or(0);
  s.proxy_socks_username = page.socksUsername;
  s.proxy_socks_password = page.socksPassword;
}

bool WriteSetDat(const std::filesystem::path& file, const std::string& username,
                 const std::string& password, SecretBox& secrets) {
  std::string sealed;
  if (!password.empty()) {
    // The label is the name the settings store uses for the same password, and Unprotect needs
    // that same label to open the value. An empty password skips this step and needs no key.
    auto protectedForm = secrets.Protect(password, "proxy_password");
    if (!protectedForm) {
      Trace("Options: no key to protect the proxy password; set.dat not written");
      return false;
    }
    sealed = std::move(*protectedForm);
  }
  return WriteFileAtomic(file, username + "\n" + sealed + "\n", 0600);
}

uint64_t CountFiles(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  uint64_t count = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  // An error in opening or advancing ends the walk with the count so far, so a directory that does
  // not exist gives 0.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code keeps one entry whose type cannot be read from ending the walk;
    // is_directory then returns false and the entry counts as a file.
    std::error_code typeError;
    if (!it->is_directory(typeError)) ++count;
  }
  return count;
}

}  // namespace mirelune
