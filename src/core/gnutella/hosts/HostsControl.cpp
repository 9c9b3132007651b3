/*
 * Edits the host knowledge that is held in several places at once: the configured servers, the
 * host cache's three lists and the files behind them. Adding or removing a server works on a copy
 * of the configured list and hands it to SetConnectServers, which compares it with the old one,
 * updates the cache and writes the file. Connecting goes through the node manager and needs its
 * event loop to exist. Functions that return text mostly use empty text for success;
 * ConnectKnownHosts instead always returns a sentence to show.
 */
#include "core/gnutella/hosts/HostsControl.h"

#include <algorithm>

#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/net/NetBoundary.h"
#include "core/settings/OptionRules.h"

namespace mirelune {
namespace {

// The result points into the caller's text, so that text must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Counts entries, not distinct hosts: one that is in two lists counts twice.
size_t KnownCount(const HostCache& cache) {
  return cache.FileHosts().size() + cache.FreshHosts().size() + cache.UltrapeerHosts().size();
}

}  // namespace

std::string ParseHostAndPort(std::string_view text, ConnectServer* server) {
  text = Trim(text);
  const size_t colon = text.rfind(':');
  const std::string_view host = text.substr(0, colon);
  if (colon == std::string_view::npos || !IsValidHostName(host))
    return "\"" + std::string(text) + "\" is not host:port (a host name or IPv4 address)";
  const std::optional<int> port = ParsePortField(text.substr(colon + 1));
  if (!port) return "\"" + std::string(text) + "\": the port must be a number from 1 to 65535";
  // Written only after both parts have passed, so a refused text leaves *server alone. A null
  // server just checks the text.
  if (server != nullptr) *server = {std::string(host), *port};
  return {};
}

std::vector<KnownHost> KnownHosts(const CGnuDoc& doc) {
  std::vector<KnownHost> hosts;
  const HostCache& cache = doc.Hosts();
  for (const HostEntry& e : cache.UltrapeerHosts()) hosts.push_back({"ultrapeer", e.host, e.port});
  for (const HostEntry& e : cache.FreshHosts()) hosts.push_back({"fresh", e.host, e.port});
  for (const HostEntry& e : cache.FileHosts()) hosts.push_back({"file", e.host, e.port});
  return hosts;
}

bool SetConnectServers(CGnuDoc& doc, const std::vector<ConnectServer>& servers) {
  std::vector<ConnectServer>& configured = doc.Config().connectServers;
  std::deque<HostEntry>& fileHosts = doc.Hosts().FileHosts();
  const auto listed = [](const std::vector<ConnectServer>& list, const HostEntry& e) {
    return std::any_of(list.begin(), list.end(), [&e](const ConnectServer& s) {
      return s.host == e.host && s.port == e.port;
    });
  };
  // Compares with the old configured list, so a file host that was never a server stays. With A
  // and B configured and B and C given, A leaves, B stays and C is added below.
  std::erase_if(fileHosts,
                [&](const HostEntry& e) { return listed(configured, e) && !listed(servers, e); });
  const std::time_t now = std::time(nullptr);
  for (const ConnectServer& s : servers) {
    // Each new server goes to the very front, so of two new ones the later in the list ends up
    // first.
    if (std::find(configured.begin(), configured.end(), s) == configured.end())
      fileHosts.push_front({s.host, s.port, now});
  }
  // Must come after both comparisons above, which need the old list.
  configured = servers;
  // The host cache reloads its file hosts with these when it runs out.
  doc.Hosts().SetConnectServers(servers);
  return WriteConnectServers(doc.BaseDirectory() + P2pConfig::kServersFile, servers);
}

std::string AddConnectServer(CGnuDoc& doc, std::string_view hostAndPort) {
  ConnectServer server;
  if (std::string error = ParseHostAndPort(hostAndPort, &server); !error.empty()) return error;
  // A copy, because SetConnectServers finds the new server by comparing with the configured list;
  // changed in place, the two would show no difference.
  std::vector<ConnectServer> servers = doc.Config().connectServers;
  if (std::find(servers.begin(), servers.end(), server) != servers.end()) return {};
  servers.push_back(server);
  if (!SetConnectServers(doc, servers)) return "GnuServers.ini cannot be written";
  return {};
}

std::string RemoveHost(CGnuDoc& doc, std::string_view hostOrHostAndPort) {
  const std::string_view text = Trim(hostOrHostAndPort);
  ConnectServer target;
  // Text that does not parse as host:port is tried as a bare host name, which then matches that
  // host on every port.
  bool withPort = ParseHostAndPort(text, &target).empty();
  if (!withPort) {
    if (!IsValidHostName(text)) return "\"" + std::string(text) + "\" is not a host or host:port";
    target.host = std::string(text);
  }
  const auto same = [&](const std::string& host, int port) {
    return host == target.host && (!withPort || port == target.port);
  };
  std::vector<ConnectServer> servers = doc.Config().connectServers;
  const size_t before = servers.size();
  std::erase_if(servers, [&](const ConnectServer& s) { return same(s.host, s.port); });
  // Only zero matters here, as a server that is also a file host counts twice. The cache entries
  // are gone by this point, whether or not the servers file can be written below.
  const size_t removed = before - servers.size() + ForgetKnownHost(doc, target, withPort);
  if (removed == 0) return "\"" + std::string(text) + "\" is not listed";
  // The file is rewritten only when a server went, not when just a known host was forgotten.
  if (servers.size() != before && !SetConnectServers(doc, servers))
    return "GnuServers.ini cannot be written";
  return {};
}

std::string ConnectNow(CGnuDoc& doc, const ConnectServer& server) {
  if (doc.Nodes().Loop() == nullptr) return "The P2P side is not started";
  if (!doc.Nodes().ConnectToHost(server.host, static_cast<unsigned>(server.port)))
    return "Not connecting to " + server.host + ":" + std::to_string(server.port) +
           " (connected to that host already, or refused at once)";
  return {};
}

std::string ConnectKnownHosts(CGnuDoc& doc, int count) {
  if (doc.Nodes().Loop() == nullptr) return "The P2P side is not started";
  HostCache& cache = doc.Hosts();
  // The sources are tried from near to far: the lists in memory, then the host files, then the web
  // caches.
  if (KnownCount(cache) == 0) cache.ReloadHostFiles();
  if (KnownCount(cache) == 0) {
    // Checked first because RefetchWebCaches starts nothing while a fetch is running.
    if (cache.WebCacheWorkerRunning())
      return "No host is known yet: the web caches are being asked";
    // Comes before the counting, since it rebuilds the web cache list whose size is reported.
    cache.RefetchWebCaches();
    const size_t web = cache.WebCaches().size();
    const size_t udp = UsableBootstrap(cache.Bootstrap()).udpHostCaches.size();
    if (web + udp > 0) {
      return "No host is known: asking the host caches for hosts (" + std::to_string(web) +
             " web cache(s), " + std::to_string(udp) + " UDP host cache(s))";
    }
    if (LoopbackOnly())
      return "No host is known, and with MIRELUNE_LOOPBACK_ONLY set only web caches on this "
             "computer are asked: add a server";
    return "No host is known and the bootstrap list is empty: add a server, or restore the "
           "built-in list";
  }
  int tried = 0;
  // The conditions are tested again before each attempt, so fewer than count may be made. The
  // number reported is of attempts, not of connections that came about.
  while (tried < count && KnownCount(cache) > 0 && doc.CanOpenConnection()) {
    doc.Nodes().ConnectNext(false);
    ++tried;
  }
  return "Connecting to " + std::to_string(tried) + " host(s)";
}

// Clears duplicates too, and covers the ultrapeer list, which HostCache::RemoveHost leaves alone.
size_t ForgetKnownHost(CGnuDoc& doc, const ConnectServer& host, bool matchPort) {
  size_t removed = 0;
  HostCache& cache = doc.Hosts();
  for (std::deque<HostEntry>* list :
       {&cache.FileHosts(), &cache.FreshHosts(), &cache.UltrapeerHosts()}) {
    removed += static_cast<size_t>(std::erase_if(*list, [&](const HostEntry& e) {
      return e.host == host.host && (!matchPort || e.port == host.port);
    }));
  }
  return removed;
}

// The configuration and the host cache hold separate copies, so both must be set.
bool SetBootstrap(CGnuDoc& doc, const BootstrapList& list) {
  doc.Config().bootstrap = list;
  doc.Hosts().SetBootstrap(list);
  // Kept at once, not only at exit, so a crash does not lose it.
  return doc.Config().Save(doc.BaseDirectory(), doc.Share().DirectoriesCopy());
}

}  // namespace mirelune
