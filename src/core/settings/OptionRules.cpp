/*
 * Moves the proxy choice between the settings record and the texts of its page, and does the file
 * work for the proxy login file and the file count. CopyProxyPage checks nothing itself, so
 * CheckProxyPage has to pass the page first. Both read ports with ParseDecimalField and so agree
 * on what a text means.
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

// The unsigned cast keeps a negative port reversible: -1 shows as 4294967295, which CopyProxyPage
// turns back into -1.
std::string PortText(int32_t port) {
  return port == 0 ? std::string() : std::to_string(static_cast<uint32_t>(port));
}

bool ProxyUsable(const std::string& addr, const std::string& port) {
  return !addr.empty() && ParseDecimalField(port) > 0;
}

}  // namespace

uint32_t ParseDecimalField(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The sum cannot overflow 64 bits: the limit is tested after each digit, so 4294967295 * 10 + 9
  // is the largest value formed. " 80a" gives 80, while "-5" stops at the sign and gives 0.
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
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

std::string CheckProxyPage(const ProxyPageValues& page) {
  if (page.used == 1 && !ProxyUsable(page.addr, page.port)) return "HTTP Proxy setting is wrong!";
  if (page.used == 2 && !ProxyUsable(page.socksAddr, page.socksPort))
    return "SOCKS Proxy setting is wrong!";
  return {};
}

void CopyProxyPage(const ProxyPageValues& page, Settings& s) {
  s.proxy_used = page.used;
  s.proxy_addr = page.addr;
  s.proxy_port = static_cast<int32_t>(ParseDecimalField(page.port));
  s.proxy_username = page.username;
  s.proxy_password = page.password;
  s.proxy_socks_addr = page.socksAddr;
  s.proxy_socks_port = static_cast<int32_t>(ParseDecimalField(page.socksPort));
  s.proxy_socks_username = page.socksUsername;
  s.proxy_socks_password = page.socksPassword;
}

bool WriteSetDat(const std::filesystem::path& file, const std::string& username,
                 const std::string& password, SecretBox& secrets) {
  std::string sealed;
  if (!password.empty()) {
    // The label equals the name Settings gives this password, so the sealed text is bound to the
    // same name in both places.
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
  // An error while advancing ends the walk, and the count reached so far is returned.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    // is_directory follows links, so a link to a directory is not counted, although the walk does
    // not enter it either.
    if (!it->is_directory(typeError)) ++count;
  }
  return count;
}

}  // namespace mirelune
