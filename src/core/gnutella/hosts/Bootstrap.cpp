/*
 * Turns the list of first contact points into text and back, and narrows it to what may be asked
 * now. Parsing is all or nothing: entries collect in a local list that reaches the caller only
 * when the whole text was accepted. BootstrapText writes one entry per line, which
 * ParseBootstrapText reads back.
 */
#include "core/gnutella/hosts/Bootstrap.h"

#include <algorithm>

#include "core/gnutella/hosts/WebCacheAnswer.h"
#include "core/net/NetBoundary.h"
#include "core/settings/OptionRules.h"

namespace mirelune {
namespace {

// Splits at the last colon; both the host and the port must pass.
bool IsHostAndPort(std::string_view entry) {
  const size_t colon = entry.rfind(':');
  return colon != std::string_view::npos && IsValidHostName(entry.substr(0, colon)) &&
         ParsePortField(entry.substr(colon + 1)).has_value();
}

void AddOnce(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

// Built once on first use and shared by reference.
const BootstrapList& DefaultBootstrap() {
  static const BootstrapList list = {
      {
          "http://cache.trillinux.org/g1/bazooka.php",
          "http://skulls.gwc.dyslexicfish.net/skulls.php",
      },
      {
          "g6.dns6.org:1337",
          "gnutelladev1.udp-host-cache.com:1234",
          "gnutelladev2.udp-host-cache.com:5678",
      },
  };
  return list;
}

std::string BootstrapText(const BootstrapList& list) {
  std::string text;
  for (const auto* part : {&list.webCaches, &list.udpHostCaches}) {
    for (const std::string& entry : *part) text += entry + "\n";
  }
  return text;
}

std::string ParseBootstrapText(std::string_view text, BootstrapList* list) {
  BootstrapList read;
  size_t start = 0;
  constexpr std::string_view kSeparators = " \t\r\n,";
  while ((start = text.find_first_not_of(kSeparators, start)) != std::string_view::npos) {
    size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string entry(text.substr(start, end - start));
    // Stays on the separator, which the next search skips; at the end of the text that search
    // finds nothing and the loop ends.
    start = end;
    if (entry.starts_with("http://") && IsValidWebCacheUrl(entry)) {
      AddOnce(read.webCaches, entry);
    } else if (!entry.starts_with("http") && IsHostAndPort(entry)) {
      AddOnce(read.udpHostCaches, entry);
    } else {
      // The valid entries before the bad one are dropped with it.
      if (list != nullptr) *list = {};
      return "\"" + entry +
             "\" is neither a web cache (http://host/path, no \"/\" at the end) nor a UDP host "
             "cache (host:port, a port from 1 to 65535)";
    }
  }
  if (list != nullptr) *list = std::move(read);
  return {};
}

BootstrapList UsableBootstrap(const BootstrapList& configured) {
  if (!LoopbackOnly()) return configured;
  // Only entries on this computer are kept: the built-in public caches are never asked.
  BootstrapList usable;
  for (const std::string& url : configured.webCaches) {
    if (CheckUrl(url).allowed) usable.webCaches.push_back(url);
  }
  for (const std::string& entry : configured.udpHostCaches) {
    // The port is cut off because CheckHost is given the host alone.
    if (CheckHost(entry.substr(0, entry.rfind(':'))).allowed) usable.udpHostCaches.push_back(entry);
  }
  return usable;
}

}  // namespace mirelune
