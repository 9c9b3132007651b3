/*
 * Renders the status page a browser gets on the Gnutella port, in two stages.
 * TakeNodeStatusSnapshot copies figures from the node manager, the share index and the
 * configuration into plain values; BuildNodeStatusPage then turns those into a complete HTTP
 * response without touching live state. SendNodeStatusPage chains the two. The snapshot walks the
 * node list without taking its lock, so it belongs on the window thread.
 */
#include "core/gnutella/link/NodeStatusPage.h"

#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuIdentity.h"
#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

// Host texts and addresses come from peers: nothing in them may become markup.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// 1234567 -> "1,234,567".
std::string WithThousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // at i = 1 (6 left) and at i = 4 (3 left). The i != 0 test keeps 123456 from starting with
    // one.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string HorizonAddress(const HorizonEntry& e) {
  return DottedAddress(e.address) + ":" + std::to_string(e.port);
}

// Each unit is what remains after the larger ones: 93784 seconds give 1 day, 26 - 24 = 2 hours and
// 1563 - 1560 = 3 minutes; leftover seconds are dropped. The day part is left out at 0, and a
// negative value counts as 0.
std::string Uptime(int64_t s) {
  if (s < 0) s = 0;
  const int64_t days = s / 86400;
  std::string text = "Uptime: ";
  if (days != 0) text += std::to_string(days) + " Days, ";
  text += std::to_string(s / 3600 - days * 24) + " Hours, ";
  text += std::to_string(s / 60 - (s / 3600) * 60) + " Minutes<br>\r\n";
  return text;
}

void AppendRow(std::string& page, const NodeStatusRow& row) {
  // Escaped once for both uses: inside the quoted href and as the link text.
  const std::string address = HtmlEscape(row.address);
  page += "\t <tr>\r\n\t\t <td>\r\n";
  page += "\t\t\t <a href=\"http://" + address + "\">" + address + "</a>\r\n";
  page += "\t\t </td>\r\n\t\t <td>\r\n";
  page += std::string("\t\t\t <b>") + (row.ultrapeer ? "Ultrapeer" : "Normal Node") + "</b> ";
  page += "\t\t </td>\r\n\t </tr>\r\n";
  for (const std::string& hop : row.twoHop) {
    const std::string far = HtmlEscape(hop);
    page += "\t <tr>\r\n\t\t <td>\r\n";
    page += "\t\t\t &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<b>+</b>&nbsp;<a href=\"http://" + far + "\">" +
            far + "</a>\r\n";
    page += "\t\t </td>\r\n\t\t <td>\r\n\t\t\t <b> </b>\r\n\t\t </td>\r\n\t </tr>\r\n";
  }
}

}  // namespace

std::string BuildNodeStatusPage(const NodeStatusSnapshot& s) {
  std::string page = "<html>\r\n<head><title>Gnutella Network</title></head>\r\n<body>\r\n<br>\r\n";
  page += std::string("<h2>") + kProgramName + " " + kVersionText + "</h2>\r\n";
  page += std::string("<i>Running in ") + (s.leaf ? "Child" : "Normal") + " mode</i><br>\r\n";
  page += Uptime(s.uptimeSeconds);
  page += "Routing " + FormatTwoDecimals(s.routingBytesPerSecond / 1024) + " KB/s<br>\r\n<br>\r\n";
  page += WithThousands(s.localFiles) + " Local Files Indexed<br>\r\n";
  page += WithThousands(s.remoteFiles) + " Remote Files Indexed<br><br>\r\n";
  // Whole percent, rounded down: 30 leaves of 400 give 3000 / 400 = 7. A limit of 0 or less shows
  // 0 instead of dividing by it.
  const int64_t capacity =
      s.maxLeaves > 0 ? static_cast<int64_t>(s.connectedLeaves) * 100 / s.maxLeaves : 0;
  page += "Running at " + std::to_string(capacity) + "% Capacity<br>\r\n";
  page += "Queries / Sec: " + FormatTwoDecimals(s.queriesLastMinute / 60.0) + "<br>\r\n<br>\r\n";
  page += "<b><u>" + std::to_string(s.connections.size()) + " Connections</u></b><br>\r\n";
  page += "<table>\r\n";
  for (const NodeStatusRow& row : s.connections) AppendRow(page, row);
  page += "</table>\r\n<br>\r\n</body></html>\r\n\r\n";

  // The page must be finished by now, since Content-Length is its size in bytes after escaping.
  return std::string("HTTP/1.1 200 OK\r\nServer: ") + kGnuAgent +
         "\r\nContent-type:text/html\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

NodeStatusSnapshot TakeNodeStatusSnapshot(const NodeManager& manager) {
  NodeStatusSnapshot s;
  CGnuDoc& doc = manager.Doc();
  s.leaf = manager.LeafState();
  s.uptimeSeconds = manager.UptimeSeconds();
  s.routingBytesPerSecond = manager.SendRate() + manager.ReceiveRate();
  s.localFiles = doc.Share().FileCount();
  s.queriesLastMinute = doc.Share().QueriesLastMinute();
  s.maxLeaves = doc.Config().maxLeaves;
  for (const auto& node : manager.Nodes()) {
    const bool leaf = node->Mode() == PeerMode::kLeaf;
    // Counted before the state test, so a leaf that is not connected still adds its files, though
    // it gets no row and is not in connectedLeaves.
    if (leaf) s.remoteFiles += node->PeerFiles();
    if (node->GetState() != CGnuNode::State::kConnected) continue;
    if (leaf) ++s.connectedLeaves;
    NodeStatusRow row;
    // The first host recorded one hop away supplies the address shown; until there is one, the
    // connection's own host and port stand in.
    const std::vector<HorizonEntry>& near = node->Horizon(1);
    row.address = near.empty() ? node->Host() + ":" + std::to_string(node->Port())
                               : HorizonAddress(near.front());
    row.ultrapeer = node->Mode() == PeerMode::kUltrapeer;
    for (const HorizonEntry& e : node->Horizon(2)) row.twoHop.push_back(HorizonAddress(e));
    s.connections.push_back(std::move(row));
  }
  return s;
}

void SendNodeStatusPage(IncomingConnection& connection) {
  connection.SendAndClose(BuildNodeStatusPage(TakeNodeStatusSnapshot(connection.Manager())));
}

}  // namespace mirelune
