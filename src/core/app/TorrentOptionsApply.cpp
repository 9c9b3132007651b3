/*
 * Turns the texts of the BitTorrent options page into numeric settings and back, and hands
 * accepted values to the running torrents. Small parsers return nothing on bad input. The page
 * check runs them field by field and stops at the first refusal. Applying repeats that check
 * before it touches any setting, then updates the settings, the torrents and the DHT in that
 * order, because the messages it returns compare the new settings with what the torrents ended up
 * doing.
 */
#include "core/app/TorrentOptionsApply.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/app/AppCore.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/dht/DhtNode.h"

namespace mirelune {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A whole number of min..max written in decimal digits only.
std::optional<long> Number(const std::string& text, long min, long max) {
  // Seven digits at most keep std::stol from overflowing or throwing. Signs and inner spaces fail
  // the digit test, while leading zeros pass, so "0080" is 80.
  if (text.empty() || text.size() > 7 || !std::all_of(text.begin(), text.end(), IsDigit))
    return std::nullopt;
  const long n = std::stol(text);
  if (n < min || n > max) return std::nullopt;
  return n;
}

// "1", "1.5", "0.25", ".5": hundredths of 0..max; more than two places are refused.
std::optional<long> Hundredths(const std::string& text, long max) {
  // Without a dot, substr(0, npos) takes the whole text. A second dot lands in the decimals and
  // fails the digit test there.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  if ((whole.empty() && part.empty()) || whole.size() > 5 || part.size() > 2 ||
      !std::all_of(whole.begin(), whole.end(), IsDigit) ||
      !std::all_of(part.begin(), part.end(), IsDigit))
    return std::nullopt;
  long n = (whole.empty() ? 0 : std::stol(whole)) * 100;
  // A single decimal counts tens of hundredths: "1.5" gives 100 + 50 = 150, "1.05" gives 100 + 5 =
  // 105.
  if (!part.empty()) n += std::stol(part) * (part.size() == 1 ? 10 : 1);
  if (n > max * 100) return std::nullopt;
  return n;
}

// The inverse of Hundredths: 150 becomes "1.50" and 5 becomes "0.05". A negative value shows as
// "0.00".
std::string RatioText(int32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", std::max(hundredths, 0) / 100,
                std::max(hundredths, 0) % 100);
  return text;
}

// Checks length, first character and alphabet only; a dotted IPv4 address passes because it is
// digits and dots.
bool HostName(const std::string& host) {
  return !host.empty() && host.size() <= 253 && host.front() != '.' && host.front() != '-' &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-';
         });
}

}  // namespace

std::string CheckDhtBootstrap(const std::string& list, std::string* normalized) {
  if (normalized != nullptr) normalized->clear();
  if (Trimmed(list).empty()) return {};
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item =
        Trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The DHT's own reader takes the entry (port 1..65535) or skips it; the name is checked here.
    const std::vector<dht::BootstrapEntry> entry = dht::ParseBootstrap(item);
    const bool good = entry.size() == 1 && HostName(entry.front().host);
    if (!good) {
      return "DHT bootstrap nodes must read host:port,host:port (a port from 1 to 65535); \"" +
             item + "\" does not";
    }
    // After a refusal *normalized still holds the entries before the bad one, so use it only when
    // the result is empty.
    if (normalized != nullptr) *normalized += (normalized->empty() ? "" : ",") + item;
    if (comma == std::string::npos) return {};
    // After a trailing comma start equals the list's size, which find and substr accept, so the
    // empty last item is checked as well.
    start = comma + 1;
  }
}

TorrentPageValues TorrentPageFromApp(const AppCore& app) {
  const Settings& s = app.settings;
  TorrentPageValues page;
  page.port = std::to_string(s.bt_port);
  page.seedRatio = RatioText(s.bt_seed_ratio);
  page.seedHours = std::to_string(s.bt_seed_hours);
  // Only 1 counts as on here, whereas the folder flag below takes any nonzero value.
  page.dhtEnabled = s.dht_enabled == 1;
  page.dhtPort = std::to_string(s.dht_port);
  page.dhtBootstrap = s.dht_bootstrap;
  page.torrentFolder = s.bt_torrent_folder != 0;
  return page;
}

std::string CheckTorrentPage(const TorrentPageValues& page, int* field) {
  const auto refuse = [field](int at, std::string message) {
    if (field != nullptr) *field = at;
    return message;
  };
  if (!Number(Trimmed(page.port), 0, 65535))
    return refuse(0, "The BitTorrent port must be a number from 0 to 65535 (0: any free port)");
  if (!Hundredths(Trimmed(page.seedRatio), 1000)) {
    return refuse(1,
                  "The seed ratio must be a number from 0 to 1000 with at most two decimals (0: "
                  "no seeding)");
  }
  if (!Number(Trimmed(page.seedHours), 0, 100000))
    return refuse(2, "The seed time must be a number of hours from 0 to 100000 (0: no seeding)");
  if (!Number(Trimmed(page.dhtPort), 0, 65535))
    return refuse(3, "The DHT port must be a number from 0 to 65535 (0: any free port)");
  if (std::string message = CheckDhtBootstrap(page.dhtBootstrap); !message.empty())
    return refuse(4, message);
  // A page that passes sets *field to -1, which matches no field.
  return refuse(-1, {});
}

std::string ApplyTorrentPage(AppCore& app, TorrentList* torrents, const TorrentPageValues& page,
                             bool* applied) {
  if (applied != nullptr) *applied = false;
  if (std::string refused = CheckTorrentPage(page); !refused.empty()) return refused;
  // Dereferencing these results below relies on the limits here being the same as in
  // CheckTorrentPage; change both together.
  const auto port = Number(Trimmed(page.port), 0, 65535);
  const auto ratio = Hundredths(Trimmed(page.seedRatio), 1000);
  const auto hours = Number(Trimmed(page.seedHours), 0, 100000);
  const auto dhtPort = Number(Trimmed(page.dhtPort), 0, 65535);
  std::string bootstrap;
  std::string message = CheckDhtBootstrap(page.dhtBootstrap, &bootstrap);

  if (applied != nullptr) *applied = true;
  Settings& s = app.settings;
  // The old values are needed further down to tell whether a running DHT was changed.
  const Settings before = s;
  s.bt_port = static_cast<int32_t>(*port);
  s.bt_seed_ratio = static_cast<int32_t>(*ratio);
  s.bt_seed_hours = static_cast<int32_t>(*hours);
  s.dht_enabled = page.dhtEnabled ? 1 : 0;
  s.dht_port = static_cast<int32_t>(*dhtPort);
  s.dht_bootstrap = bootstrap;
  s.bt_torrent_folder = page.torrentFolder ? 1 : 0;

  app.ApplyTorrentSettings(torrents);
  // Without a session the settings are already changed and *applied is true; there is just no port
  // or DHT to report on.
  if (torrents == nullptr) return {};
  const uint16_t listening = torrents->ListeningPort();
  // Port 0 asks for any free port, so no listening port can contradict it. With 6881 wanted and
  // 6882 in use, the message names both.
  if (s.bt_port != 0 && listening != 0 && listening != s.bt_port) {
    message = "The BitTorrent port " + std::to_string(s.bt_port) +
              " cannot be listened on; torrents use port " + std::to_string(listening);
  }
  // With no DHT node yet, the new settings can take effect now. An existing node is left as it is,
  // even when the DHT was switched off, and the user is told to restart. A DHT message replaces
  // one about the port.
  if (torrents->Dht() == nullptr) {
    std::string error;
    if (!app.ApplyDht(torrents, error)) message = "The DHT cannot start: " + error;
  } else if (s.dht_enabled != before.dht_enabled || s.dht_port != before.dht_port ||
             s.dht_bootstrap != before.dht_bootstrap) {
    message = "The DHT changes take effect at the next start";
  }
  return message;
}

}  // namespace mirelune
