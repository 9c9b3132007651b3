/*
 * Loads the servent's settings from an ini file over built-in defaults and writes them back as
 * text. The constructor draws a port and an identifier first; Load then takes over what the file
 * holds, so a missing or malformed identifier leaves the drawn one in place. Both savers read the
 * file again before setting their keys, so what they do not set survives, apart from section
 * Share, which Save rebuilds. The shared folders are not kept in the object: Load appends them to
 * the caller's list and Save gets them as an argument. The connect servers have a file, a reader
 * and a writer of their own.
 */
#include "core/gnutella/P2pConfig.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/common/FileUtil.h"
#include "core/common/IniFile.h"
#include "core/common/Random.h"
#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

std::string Unsigned(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return text;
}

// strtod takes the leading number and ignores what follows it; text that does not start with a
// number gives 0.
double ReadReal(const IniFile& ini, const char* section, const char* key, const char* def) {
  return std::strtod(ini.GetString(section, key, def).c_str(), nullptr);
}

// The servent ID as 32 hexadecimal digits, or nullopt.
std::optional<Guid> ReadGuidHex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Guid id{};
  for (size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    int v = 0;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    // The high digit comes first: for "A7" the byte is 0x0A after the first digit and 0xA0 | 7 =
    // 0xA7 after the second.
    id[i / 2] = static_cast<uint8_t>(id[i / 2] << 4 | v);
  }
  return id;
}

// Each byte gives two digits with a leading zero, 5 becoming "05", so the text has the 32 digits
// that ReadGuidHex insists on.
std::string GuidHex(const Guid& id) {
  std::string hex;
  for (const uint8_t b : id) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// "-1" for a negative value, otherwise two decimals.
std::string NegativeAsMinusOne(double value) { return value < 0 ? "-1" : FormatTwoDecimals(value); }

}  // namespace

std::string FormatTwoDecimals(double value) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(value > 0)) return "0.00";
  // The cap keeps value * 100 at 1e17 or less, within the range of long long.
  if (value > 1e15) value = 1e15;
  // Rounds to whole hundredths, then splits them as integers: 7.05 gives 705, which prints as 7
  // and a padded 05.
  const long long cents = std::llround(value * 100.0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", cents / 100, cents % 100);
  return text;
}

// The remainder is 0 to 22499, so the port lies between 2500 and 24999.
P2pConfig::P2pConfig()
    : localAddress(htonl(INADDR_LOOPBACK)),
      randomPort(2500 + static_cast<int>(RandomU32() % 22500)) {
  NewGuid(&clientId);
}

void P2pConfig::Load(const std::string& baseDirectory,
                     std::vector<ShareDirectory>* shareDirectories) {
  // The name is appended as it is, so baseDirectory must end with its separator.
  IniFile ini(baseDirectory + kConfigFile);
  ini.Load();
  // 0 means not forced; text that is no dotted address ends up as 0 too.
  forcedAddress = ParseDottedAddress(ini.GetString("Local", "ForcedHost", "0.0.0.0")).value_or(0);
  forcedPort = ini.GetInt("Local", "ForcedPort", 0);
  if (const std::optional<Guid> id = ReadGuidHex(ini.GetString("Local", "ServentID", ""))) {
    clientId = *id;
    clientIdNew = false;
  }
  networkModel = ini.GetInt("LocalNetwork", "NetworkModel", 1);
  compressLinks = ini.GetInt("LocalNetwork", "Compression", 1) != 0;
  lanPort = ini.GetInt("LocalNetwork", "LanPort", lanPort);
  lanBroadcastAddress = ParseDottedAddress(ini.GetString("LocalNetwork", "LanBroadcast",
                                                         DottedAddress(lanBroadcastAddress)))
                            .value_or(lanBroadcastAddress);
  if (shareDirectories != nullptr) {
    // The numbering must have no gap: with only Dir0 and Dir2 in the file, reading stops at Dir1.
    for (long i = 0;; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "Dir%ld", i);
      // A missing key ends the list; an empty value is a key that exists.
      const std::string value = ini.GetString("Share", key, "\x01");
      if (value == "\x01") break;
      // A value that does not parse is skipped without ending the list.
      if (auto dir = ParseShareDirectory(value)) shareDirectories->push_back(*dir);
    }
  }
  replyWithFilePath = ini.GetInt("Share", "ReplyFilePath", 0) != 0;
  maxReplies = ini.GetInt("Share", "MaxReplies", 64);
  sendOnlyAvailable = ini.GetInt("Share", "SendOnlyAvail", 1) != 0;
  bandwidthUp = ReadReal(ini, "Bandwidth", "BandwidthUp", "0");
  bandwidthDown = ReadReal(ini, "Bandwidth", "BandwidthDown", "0");
  minDownloadSpeed = ReadReal(ini, "Transfer", "MinDownloadSpeed", "-1");
  minUploadSpeed = ReadReal(ini, "Transfer", "MinUploadSpeed", "-1");
  // 0, also the answer for a missing key, keeps the default count, while a negative number is
  // taken over.
  if (int n = ini.GetInt("Number", "MaxDownloadNumber", 0); n != 0) maxDownloads = n;
  if (int n = ini.GetInt("Number", "MaxUploadNumber", 0); n != 0) maxUploads = n;
  downloadPath = ini.GetString("Search", "DownloadPath", downloadPath);

  if (ini.GetInt("Bootstrap", "Default", 1) == 0) {
    // A list that no longer reads (edited by hand) falls back to the built-in one.
    BootstrapList own;
    // The parser returns an empty text on success. A list without entries passes as well and then
    // replaces the built-in one.
    if (ParseBootstrapText(ini.GetString("Bootstrap", "Caches", ""), &own).empty()) bootstrap = own;
  }

  connectServers = ReadConnectServers(baseDirectory + kServersFile);
}

bool P2pConfig::Save(const std::string& baseDirectory,
                     const std::vector<ShareDirectory>& shareDirectories) const {
  IniFile ini(baseDirectory + kConfigFile);
  ini.Load();
  ini.SetString("Local", "ForcedHost", DottedAddress(forcedAddress));
  ini.SetString("Local", "ForcedPort", Unsigned(forcedPort));
  ini.SetString("Local", "ServentID", GuidHex(clientId));
  ini.SetString("LocalNetwork", "NetworkModel", Unsigned(networkModel));
  ini.SetString("LocalNetwork", "Compression", compressLinks ? "1" : "0");
  ini.SetString("LocalNetwork", "LanPort", Unsigned(lanPort));
  ini.SetString("LocalNetwork", "LanBroadcast", DottedAddress(lanBroadcastAddress));
  // Compared by content and order, so a user's list equal to the built-in one is saved as Default
  // 1.
  const bool builtIn = bootstrap == DefaultBootstrap();
  ini.SetString("Bootstrap", "Default", builtIn ? "1" : "0");
  std::string caches = builtIn ? std::string() : BootstrapText(bootstrap);
  // The entries must share one line of the file, so line ends become blanks, which
  // ParseBootstrapText also accepts as separators.
  std::replace(caches.begin(), caches.end(), '\n', ' ');
  while (!caches.empty() && caches.back() == ' ') caches.pop_back();
  ini.SetString("Bootstrap", "Caches", caches);
  // Load reads Dir keys up to the first missing one, so after a cut from five folders to three,
  // Dir3 and Dir4 would come back if they stayed. The other Share keys must be set after this.
  ini.DeleteSection("Share");
  long i = 0;
  for (const ShareDirectory& d : shareDirectories) {
    char key[32];
    std::snprintf(key, sizeof key, "Dir%ld", i++);
    ini.SetString("Share", key, FormatShareDirectory(d));
  }
  ini.SetString("Share", "ReplyFilePath", replyWithFilePath ? "1" : "0");
  ini.SetString("Share", "MaxReplies", Unsigned(maxReplies));
  ini.SetString("Share", "SendOnlyAvail", sendOnlyAvailable ? "1" : "0");
  ini.SetString("Bandwidth", "BandwidthUp",
                bandwidthUp == 0 ? "0" : FormatTwoDecimals(bandwidthUp));
  ini.SetString("Bandwidth", "BandwidthDown",
                bandwidthDown == 0 ? "0" : FormatTwoDecimals(bandwidthDown));
  ini.SetString("Transfer", "MinDownloadSpeed", NegativeAsMinusOne(minDownloadSpeed));
  ini.SetString("Transfer", "MinUploadSpeed", NegativeAsMinusOne(minUploadSpeed));
  // The counts are formatted like the speeds: 1000 is written as "1000.00" and a negative count as
  // "-1".
  ini.SetString("Number", "MaxDownloadNumber", NegativeAsMinusOne(maxDownloads));
  ini.SetString("Number", "MaxUploadNumber", NegativeAsMinusOne(maxUploads));
  ini.SetString("Search", "DownloadPath", downloadPath);
  // The shared folders are private: owner only, also over a file that was readable by others.
  return WriteFileAtomic(ini.Path(), ini.Serialize(), 0600);
}

bool P2pConfig::SaveServentId(const std::string& baseDirectory) const {
  IniFile ini(baseDirectory + kConfigFile);
  ini.Load();
  ini.SetString("Local", "ServentID", GuidHex(clientId));
  return WriteFileAtomic(ini.Path(), ini.Serialize(), 0600);
}

std::vector<ConnectServer> ReadConnectServers(const std::string& file) {
  std::vector<ConnectServer> servers;
  IniFile ini(file);
  if (!ini.Load()) return servers;
  for (long i = 1;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Server%ld", i);
    const std::string value = ini.GetString("Connect Servers", key, "\x01");
    if (value == "\x01") break;
    const size_t colon = value.find(':');
    // Unlike a missing key, a value without a colon does not end the list.
    if (colon == std::string::npos) continue;
    servers.push_back(
        {value.substr(0, colon), LeadingInt(std::string_view(value).substr(colon + 1))});
  }
  return servers;
}

bool WriteConnectServers(const std::string& file, const std::vector<ConnectServer>& servers) {
  IniFile ini(file);
  ini.Load();
  // Clears the old numbering, so that a shorter list leaves no stale servers behind for
  // ReadConnectServers.
  ini.DeleteSection("Connect Servers");
  long i = 1;
  for (const ConnectServer& s : servers) {
    char key[32];
    std::snprintf(key, sizeof key, "Server%ld", i++);
    ini.SetString("Connect Servers", key, s.host + ":" + std::to_string(s.port));
  }
  return ini.Save();
}

}  // namespace mirelune
