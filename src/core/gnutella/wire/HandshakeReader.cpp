/*
 * Turns a peer's handshake block into a PeerHeaders record. ReadPeerHeaders gets its fields
 * through HeaderValue, which searches the whole block afresh on each call, so the first match
 * counts when a header is repeated. Absent headers leave the defaults in place. Numbers go through
 * LeadingInt, and the listening address reuses the parser of X-Try lists.
 */
#include "core/gnutella/wire/HandshakeReader.h"

#include <algorithm>
#include <cctype>

#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/wire/HandshakeText.h"

namespace mirelune {

std::optional<std::string> HeaderValue(std::string_view block, std::string_view name) {
  const std::string lower = ToLower(block);
  const std::string key = ToLower(name) + ":";
  // The colon in the key keeps "X-Ultrapeer" from matching "X-Ultrapeer-Needed:". Lowering keeps
  // the length, so the offset found here also fits block, from which the value is cut with its
  // letter case intact.
  const size_t at = lower.find(key);
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + key.size();
  size_t end = block.find("\r\n", start);
  if (end == std::string_view::npos) end = block.size();
  while (start < end && std::isspace(static_cast<unsigned char>(block[start]))) ++start;
  return std::string(block.substr(start, end - start));
}

PeerHeaders ReadPeerHeaders(std::string_view block) {
  PeerHeaders h;
  h.remoteIp = HeaderValue(block, "Remote-IP");
  if (auto uptime = HeaderValue(block, "Uptime")) h.uptimeSeconds = ParseUptime(*uptime);
  h.pongCaching = HeaderValue(block, "Pong-Caching");
  if (auto ultrapeer = HeaderValue(block, "X-Ultrapeer")) {
    h.mode = ToLower(*ultrapeer) == "true" ? PeerMode::kUltrapeer : PeerMode::kLeaf;
  }
  if (auto leafMax = HeaderValue(block, "X-Leaf-Max")) {
    h.leafMax = LeadingInt(*leafMax);
    if (h.leafMax > kLeafMaxCap) h.leafMax = kLeafMaxCap;
  }
  // Has to run after the X-Ultrapeer lookup, whose mode it overrides; the text may stand anywhere
  // in the block.
  if (ToLower(block).find("bearshare 2.") != std::string::npos) h.mode = PeerMode::kNormal;
  if (auto routing = HeaderValue(block, "X-Query-Routing"))
    h.queryRouting = QueryRoutingVersionFits(*routing);
  if (auto accept = HeaderValue(block, "Accept-Encoding"))
    h.acceptDeflate = ToLower(*accept).find("deflate") != std::string::npos;
  if (auto content = HeaderValue(block, "Content-Encoding"))
    h.contentDeflate = ToLower(*content).find("deflate") != std::string::npos;
  h.byePacket = HeaderValue(block, "Bye-Packet").has_value();
  // A negative number becomes 0, the same as an absent header.
  if (auto maxTtl = HeaderValue(block, "X-Max-TTL")) h.maxTtl = std::max(0, LeadingInt(*maxTtl));
  if (auto degree = HeaderValue(block, "X-Degree")) h.degree = std::max(0, LeadingInt(*degree));
  if (auto needed = HeaderValue(block, "X-Ultrapeer-Needed"))
    h.ultrapeerNeeded = ToLower(*needed) == "true";
  std::optional<std::string> listen = HeaderValue(block, "Listen-IP");
  if (!listen) listen = HeaderValue(block, "Node");
  if (listen) {
    const std::vector<std::pair<std::string, int>> hosts = ParseTryHosts(*listen);
    // Only the first host counts. LeadingInt gives 0 for a port without digits, so such an address
    // is dropped here.
    if (!hosts.empty() && hosts.front().second > 0 && hosts.front().second <= 65535)
      h.listenAddress = hosts.front();
  }
  return h;
}

bool QueryRoutingVersionFits(std::string_view value) {
  if (value.size() < 3 || value.substr(0, 2) != "0.") return false;
  const std::string_view minor = value.substr(2);
  // LeadingInt would accept a sign or white space, so "0.+1" has to be refused here; "0.10" reads
  // as minor 10 and fits.
  if (minor.empty() || !std::isdigit(static_cast<unsigned char>(minor[0]))) return false;
  return LeadingInt(minor) >= 1;
}

std::vector<std::pair<std::string, int>> ParseTryHosts(std::string_view text) {
  std::string list;
  list.reserve(text.size() + 1);
  for (char c : text) {
    if (c != ' ') list.push_back(c);
  }
  // The added comma closes the last item, so the find below succeeds for every start inside the
  // list.
  list.push_back(',');
  std::vector<std::pair<std::string, int>> hosts;
  size_t start = 0;
  while (start < list.size()) {
    const size_t comma = list.find(',', start);
    std::string_view item(list.data() + start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;  // ",," counts as ","
    const size_t colon = item.find(':');
    // Hosts already collected are kept: "a:1,,b,c:2" gives only a with port 1.
    if (colon == std::string_view::npos) break;
    const std::string_view host = item.substr(0, colon);
    // A host goes into the host files one per line and into this servent's own X-Try headers:
    // one holding a line break or another control byte would add lines to both.
    const bool control = std::any_of(host.begin(), host.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (control) continue;
    hosts.emplace_back(std::string(host), LeadingInt(item.substr(colon + 1)));
  }
  return hosts;
}

}  // namespace mirelune
