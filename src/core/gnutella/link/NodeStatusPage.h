// The small HTML page a web browser gets from the Gnutella listening port: this servent's mode,
// uptime, traffic, file counts and its connections. The page is built from a snapshot, so the
// text itself is a pure function; SendNodeStatusPage takes the snapshot and writes the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelune {

class IncomingConnection;
class NodeManager;

// One connected node connection as the page lists it.
struct NodeStatusRow {
  std::string address;  // "host:port"; comes from the network, escaped when the page is built
  bool ultrapeer = false;
  std::vector<std::string> twoHop;  // "a.b.c.d:port" of the hosts seen two hops away
};

struct NodeStatusSnapshot {
  bool leaf = false;
  int64_t uptimeSeconds = 0;
  double routingBytesPerSecond = 0;  // node send + receive rate
  uint64_t localFiles = 0;
  uint64_t remoteFiles = 0;  // the files of the peers that are leaves
  int connectedLeaves = 0;
  int maxLeaves = 400;
  int queriesLastMinute = 0;               // queries the share index answered
  std::vector<NodeStatusRow> connections;  // connected ones, in node-list order
};

// The whole HTTP response: status line, headers (with Content-Length) and the page.
std::string BuildNodeStatusPage(const NodeStatusSnapshot& snapshot);

// What the node manager and its controller's share index show now (window thread).
NodeStatusSnapshot TakeNodeStatusSnapshot(const NodeManager& manager);

// Answers a browser on an accepted connection with the page; the connection closes once all of
// it is written.
void SendNodeStatusPage(IncomingConnection& connection);

}  // namespace mirelune
