// The start-up question to the home server: can it be reached at all (the Web tab's start pages
// depend on it), and does its version file announce a version newer than ours. Blocking HTTP over
// HttpClient: run it on a Worker thread (a stop request ends it early), never on the window thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirelune {

struct Settings;
struct UpgradeInfo;

// Our own version as the version file's text is compared with it (byte-wise).
inline constexpr std::string_view kUpgradeOwnVersion = "1.25";
// Pages on the home server.
inline constexpr std::string_view kUpgradeProbePath = "/home/mirelune/mirepage.html";
inline constexpr std::string_view kUpgradeVersionPath = "/home/mirelune/qozversion.html";
inline constexpr std::string_view kUpgradeDownloadPath = "/home/mirelune/mirepage.htm";

// What a version file announces, both texts in capitals.
struct VersionAnnouncement {
  std::string version;
  std::string features;
};

// Lines containing "version=" or "update=" (any case) carry the version and the features; the
// value is the rest of the line upper-cased, and a later non-empty value replaces an earlier one.
VersionAnnouncement ParseVersionFile(std::string_view text);

// True when `announced` is not empty and sorts after `own` byte by byte ("1.3" is newer than
// "1.25", "1.100" is not).
bool IsNewerVersion(std::string_view announced, std::string_view own = kUpgradeOwnVersion);

struct UpgradeCheckInput {
  std::string homeServer;  // "http://host[:port]"; empty: nothing is fetched
  int proxyUsed = 0;       // 0 direct, 1 the HTTP proxy, 2 the SOCKS proxy
  std::string proxyAddr;
  int proxyPort = 80;
  std::string proxyUsername;  // also answers a 407 when the SOCKS proxy is used
  std::string proxyPassword;
  std::string proxySocksAddr;
  int proxySocksPort = 1080;
  std::chrono::milliseconds timeout{30000};  // connecting, and silence while reading
  int connectRetries = 2;
  std::chrono::milliseconds retryPause{2000};

  static UpgradeCheckInput FromSettings(const Settings& settings);
};

struct UpgradeResult {
  bool homeServerReachable = false;
  bool newerVersion = false;
  VersionAnnouncement announced;  // empty unless the version file was read
};

// Probes the home server and, when it answers and `withVersionCheck`, reads its version file.
// Every failure is silent: an unreachable server (or a proxy that refuses the credentials) gives
// homeServerReachable false.
UpgradeResult CheckUpgrade(const UpgradeCheckInput& input, bool withVersionCheck);

// Puts the announced texts into the application's upgrade information (the address is emptied).
void ApplyUpgradeResult(const UpgradeResult& result, UpgradeInfo& info);

// The question asked when a newer version is announced.
std::string UpgradeQuestionText(std::string_view features);

// The page the question's Yes opens; empty when there is no home server.
std::string UpgradeDownloadAddress(std::string_view homeServer);

}  // namespace mirelune
