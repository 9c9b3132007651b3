/*
 * Asks the home server whether it answers and, if wanted, which version it announces. CheckUpgrade
 * works on values FromSettings copied out of the settings, sends its GETs through one HttpClient
 * by way of GetWithRetries, and passes the version file's body to ParseVersionFile and
 * IsNewerVersion. An early return hands back the result as filled so far, so a version file that
 * fails to load still leaves the server reported as reachable.
 */
#include "core/tools/UpgradeCheck.h"

#include <thread>

#include "core/app/AppCore.h"
#include "core/common/Base64.h"
#include "core/common/Trace.h"
#include "core/common/Worker.h"
#include "core/net/HttpClient.h"
#include "core/settings/Settings.h"

namespace mirelune {
namespace {

// Both keys must stay in capitals, since they are searched for in a line that is already
// upper-cased.
constexpr std::string_view kVersionKey = "VERSION=";
constexpr std::string_view kFeaturesKey = "UPDATE=";
constexpr int kProxyAuthenticationRequired = 407;
// A version file is a few lines; anything longer is not one.
constexpr size_t kVersionFileLimit = 64u << 10;

// Changes only a to z, so the bytes of UTF-8 characters pass through whatever the locale.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The rest of `line` after `key`, when the key is there and something follows it.
void TakeValue(const std::string& line, std::string_view key, std::string& into) {
  // The key may stand anywhere in the line: "MY VERSION=1.3" gives "1.3".
  const size_t at = line.find(key);
  if (at == std::string::npos) return;
  std::string value = line.substr(at + key.size());
  if (!value.empty()) into = std::move(value);
}

std::string ServerBase(std::string_view homeServer) {
  while (!homeServer.empty() && homeServer.back() == '/') homeServer.remove_suffix(1);
  return std::string(homeServer);
}

// Waits between connect attempts; false when the worker is told to stop meanwhile.
bool PauseBeforeRetry(std::chrono::milliseconds pause) {
  // On a worker thread the pause can be cut short by a stop; on other threads it runs its full
  // length.
  if (Worker* worker = Worker::Current()) return worker->Sleep(pause);
  std::this_thread::sleep_for(pause);
  return true;
}

// A GET that is tried again (connectRetries times) while no answer comes at all.
HttpResponse GetWithRetries(HttpClient& client, const HttpRequest& request,
                            const UpgradeCheckInput& input) {
  for (int attempt = 0;; ++attempt) {
    HttpResponse r = client.Get(request);
    // An answer with an error status is still an answer and is not retried. With connectRetries 2
    // there are at most three GETs and two pauses.
    if (r.ok || r.stopped || attempt >= input.connectRetries) return r;
    Trace("upgrade check: %s: %s", request.url.c_str(), r.error.c_str());
    if (!PauseBeforeRetry(input.retryPause)) return r;
  }
}

// Values other than 1 and 2 leave the default ProxyConfig.
ProxyConfig ProxyOf(const UpgradeCheckInput& input) {
  ProxyConfig proxy;
  if (input.proxyUsed == 1) {
    proxy.kind = ProxyKind::kHttp;
    proxy.host = input.proxyAddr;
    proxy.port = input.proxyPort;
  } else if (input.proxyUsed == 2) {
    proxy.kind = ProxyKind::kSocks5;
    proxy.host = input.proxySocksAddr;
    proxy.port = input.proxySocksPort;
  }
  return proxy;
}

}  // namespace

VersionAnnouncement ParseVersionFile(std::string_view text) {
  VersionAnnouncement out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed consumes the rest; npos + 1 would wrap to 0 and the loop
    // would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string upper = UpperAscii(line);
    TakeValue(upper, kVersionKey, out.version);
    TakeValue(upper, kFeaturesKey, out.features);
  }
  return out;
}

bool IsNewerVersion(std::string_view announced, std::string_view own) {
  return !announced.empty() && announced > own;
}

UpgradeCheckInput UpgradeCheckInput::FromSettings(const Settings& settings) {
  UpgradeCheckInput in;
  in.homeServer = settings.home_server;
  in.proxyUsed = settings.proxy_used;
  in.proxyAddr = settings.proxy_addr;
  in.proxyPort = settings.proxy_port;
  in.proxyUsername = settings.proxy_username;
  in.proxyPassword = settings.proxy_password;
  in.proxySocksAddr = settings.proxy_socks_addr;
  in.proxySocksPort = settings.proxy_socks_port;
  // A zero or negative setting falls back to 30 seconds.
  in.timeout = std::chrono::milliseconds(settings.timeout_web > 0 ? settings.timeout_web : 30000);
  return in;
}

UpgradeResult CheckUpgrade(const UpgradeCheckInput& input, bool withVersionCheck) {
  UpgradeResult result;
  const std::string base = ServerBase(input.homeServer);
  if (base.empty()) return result;

  HttpClient client;
  HttpRequest request;
  request.url = base + std::string(kUpgradeProbePath);
  request.connectTimeout = input.timeout;
  request.idleTimeout = input.timeout;
  request.proxy = ProxyOf(input);
  // The probe page is closed unread: its head is the answer.
  request.headerOnly = true;

  HttpResponse probe = GetWithRetries(client, request, input);
  if (!probe.ok || probe.stopped) return result;
  if (probe.status == kProxyAuthenticationRequired && !input.proxyUsername.empty()) {
    // Basic credentials are the Base64 of name:password, so "a" and "b" go out as "YTpi".
    request.headers.push_back("Proxy-Authorization: Basic " +
                              Base64Encode(input.proxyUsername + ":" + input.proxyPassword));
    probe = GetWithRetries(client, request, input);
    if (!probe.ok || probe.stopped || probe.status == kProxyAuthenticationRequired) return result;
  }
  // Any other answer, whatever its status, means the server is there.
  result.homeServerReachable = true;
  if (!withVersionCheck) return result;

  // The credentials that passed the proxy go along with the version file's request too.
  request.url = base + std::string(kUpgradeVersionPath);
  // The request is reused from the probe; left at true, the body to parse would not be read.
  request.headerOnly = false;
  request.bodyLimit = kVersionFileLimit;
  HttpResponse file = GetWithRetries(client, request, input);
  // Stricter than the probe: only a 2xx body is parsed, so the text of an error page is not taken
  // for an announcement.
  if (!file.ok || file.stopped || file.status < 200 || file.status >= 300) return result;
  result.announced = ParseVersionFile(file.body);
  result.newerVersion = IsNewerVersion(result.announced.version);
  return result;
}

// Overwrites unconditionally: a result without an announcement clears the earlier version and
// notes.
void ApplyUpgradeResult(const UpgradeResult& result, UpgradeInfo& info) {
  info.version = result.announced.version;
  info.notes = result.announced.features;
  info.address.clear();
}

std::string UpgradeQuestionText(std::string_view features) {
  std::string text = "New version of Mirelune is available for download.\nNew features:";
  text += features;
  text += "\nDo you want to upgrade?";
  return text;
}

std::string UpgradeDownloadAddress(std::string_view homeServer) {
  // Trimmed the same way as for the requests, so the page opened is on the server that was asked.
  const std::string base = ServerBase(homeServer);
  if (base.empty()) return {};
  return base + std::string(kUpgradeDownloadPath);
}

}  // namespace mirelune
