// Where a servent that knows no host yet asks for its first ones: public GWebCaches (an
// "http://" URL each) and UDP host caches ("host:port" each). The built-in list comes from the
// network's public cache lists; the user may replace or clear it. Under MIRELUNE_LOOPBACK_ONLY
// only entries on this computer are used, so nothing outside it is asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct BootstrapList {
  std::vector<std::string> webCaches;
  std::vector<std::string> udpHostCaches;
  bool operator==(const BootstrapList&) const = default;
  bool Empty() const { return webCaches.empty() && udpHostCaches.empty(); }
};

// The entries shipped with the program.
const BootstrapList& DefaultBootstrap();

// The list as its text: the web caches, then the UDP host caches, one per line.
std::string BootstrapText(const BootstrapList& list);

// Reads entries separated by blanks, commas or line ends; a duplicate is dropped. "" when every
// entry is a web cache URL (see IsValidWebCacheUrl) or host:port (a host name or IPv4 address,
// a port of 1-65535); otherwise what is wrong with the first bad entry (*list is then empty).
std::string ParseBootstrapText(std::string_view text, BootstrapList* list);

// The list a servent uses now: `configured`; under MIRELUNE_LOOPBACK_ONLY only its entries on
// this computer (127.0.0.0/8, localhost), so the built-in public caches are never asked.
BootstrapList UsableBootstrap(const BootstrapList& configured);

}  // namespace mirelune
