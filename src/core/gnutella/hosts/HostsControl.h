// What the hosts page and the node console do with the hosts: the servers list of
// "GnuServers.ini" (connected to first at every start), the host cache, connecting at once and
// the bootstrap list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/gnutella/P2pConfig.h"

namespace mirelune {

class CGnuDoc;

// "host:port" (a host name or IPv4 address, a port of 1-65535) into *server; "" or why not.
std::string ParseHostAndPort(std::string_view text, ConnectServer* server);

// One known host as the hosts page and the console list it.
struct KnownHost {
  std::string kind;  // "ultrapeer", "fresh" or "file"
  std::string host;
  int port = 0;
};
std::vector<KnownHost> KnownHosts(const CGnuDoc& doc);

// The servers replace the configured ones and are written to "GnuServers.ini"; the ones that are
// new join the host cache's file hosts, the dropped ones leave it. False when the file cannot be
// written (the list in memory changed all the same).
bool SetConnectServers(CGnuDoc& doc, const std::vector<ConnectServer>& servers);
// Adds one server (nothing when it is listed already); "" or why not.
std::string AddConnectServer(CGnuDoc& doc, std::string_view hostAndPort);
// Removes every server and known host with this host (and port, when given); "" or why not.
std::string RemoveHost(CGnuDoc& doc, std::string_view hostOrHostAndPort);

// Connects to this host now; "" or why not.
std::string ConnectNow(CGnuDoc& doc, const ConnectServer& server);
// Connects to the next known hosts now (as many as may be set up at once, at most `count`);
// when none is known, reloads the host files and asks the web caches again. Says what it did.
std::string ConnectKnownHosts(CGnuDoc& doc, int count = 4);

// Forgets this known host (and port, when `matchPort`) in the host cache; a server of
// GnuServers.ini stays. How many entries went.
size_t ForgetKnownHost(CGnuDoc& doc, const ConnectServer& host, bool matchPort = true);

// The configured bootstrap list becomes `list` (the host cache falls back on it from now on) and
// is written to P2pConfig.ini at once; false when it could not be written.
bool SetBootstrap(CGnuDoc& doc, const BootstrapList& list);

}  // namespace mirelune
