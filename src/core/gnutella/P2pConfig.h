// The configuration of the Gnutella side: the fields the controller and the node connections
// use, read from "P2pConfig.ini" and "GnuServers.ini" in the base directory and written back to
// "P2pConfig.ini" when the shared folders change and at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gnutella/hosts/Bootstrap.h"
#include "core/gnutella/wire/Guid.h"
#include "core/gnutella/hosts/HostFilter.h"
#include "core/gnutella/share/ShareDirectory.h"

namespace mirelune {

struct ConnectServer {
  std::string host;
  int port = 0;
  bool operator==(const ConnectServer&) const = default;
};

class P2pConfig {
 public:
  static constexpr const char* kConfigFile = "P2pConfig.ini";
  static constexpr const char* kServersFile = "GnuServers.ini";

  // Draws the random port and the client identifier.
  P2pConfig();

  // Reads "P2pConfig.ini" (the Dir keys of section Share go to shareDirectories), then
  // "GnuServers.ini". Missing files and keys leave the defaults.
  void Load(const std::string& baseDirectory, std::vector<ShareDirectory>* shareDirectories);
  // Writes "P2pConfig.ini" in one atomic save (mode 0600), keeping what else the file holds.
  bool Save(const std::string& baseDirectory,
            const std::vector<ShareDirectory>& shareDirectories) const;

  // Writes only the servent ID into "P2pConfig.ini" (the rest of the file stays): a new ID is
  // kept from the moment it is made, also when the program is killed before its clean exit.
  bool SaveServentId(const std::string& baseDirectory) const;

  // The listening port to try first: the forced port, or the random port when that is 0.
  int ListenPort() const { return forcedPort != 0 ? forcedPort : randomPort; }
  // The address this servent gives out: the forced one when set, else the local one.
  uint32_t OwnAddress() const { return forcedAddress != 0 ? forcedAddress : localAddress; }

  // Addresses in network byte order.
  uint32_t localAddress;
  uint32_t forcedAddress = 0;
  int randomPort;
  int forcedPort = 0;
  uint32_t highestSpeedSeen = 0;  // kilobits per second
  Guid clientId{};
  bool clientIdNew = true;  // drawn here, not read from the file: not saved yet
  int networkModel = 1;
  // Node links offer and answer stream compression ("Accept-Encoding: deflate").
  bool compressLinks = true;
  // LAN discovery: the UDP port every servent of the local network uses, and where the
  // discovery ping is broadcast (network byte order).
  int lanPort = 5467;
  uint32_t lanBroadcastAddress = 0xFFFFFFFFu;
  int leafModeUltrapeers = 12;
  int minConnections = 12;  // -1: no minimum
  int maxConnections = 14;  // -1: no maximum
  int maxLeaves = 400;
  std::vector<ConnectServer> connectServers;
  // Where the first hosts are asked for (section Bootstrap: Default 1 takes the built-in list,
  // otherwise Caches holds the user's, blank-separated; an empty one asks nowhere).
  BootstrapList bootstrap = DefaultBootstrap();
  std::string downloadPath;
  std::vector<HostFilterRule> hostFilter;
  std::vector<BlockedRange> blockedRanges;
  bool replyWithFilePath = false;
  int maxReplies = 64;
  bool sendOnlyAvailable = true;
  int maxDownloads = 1000;
  int maxUploads = 1000;
  double bandwidthUp = 0;  // KB/s, 0 unlimited
  double bandwidthDown = 0;
  double minDownloadSpeed = -1;  // KB/s, negative: none
  double minUploadSpeed = -1;
};

// A number with two decimals: "0.00" when not above 0, otherwise rounded to two decimals.
std::string FormatTwoDecimals(double value);

// Writes the servers as "GnuServers.ini"'s Connect Servers ("Server1", "Server2", ...), keeping
// what else the file holds.
bool WriteConnectServers(const std::string& file, const std::vector<ConnectServer>& servers);

// The Connect Servers of a "GnuServers.ini" text's content ("Server1", "Server2", ... up to the
// first missing key); values without ":" are skipped.
std::vector<ConnectServer> ReadConnectServers(const std::string& file);

}  // namespace mirelune
