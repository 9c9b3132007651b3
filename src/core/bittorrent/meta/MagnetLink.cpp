/*
 * Turns a magnet URI into an info hash, display name, trackers and peers, or refuses it whole with
 * a reason. Parse checks the full text first, then cuts the query at each '&', splits the item at
 * '=', percent-decodes the value and hands it to the checks for its key. Any failed check ends the
 * parse with nullopt, so a caller gets a link only when a version 1 hash was found and nothing was
 * refused.
 */
#include "core/bittorrent/meta/MagnetLink.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/common/Base32.h"

namespace mirelune {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" sequences decoded, and with plusIsSpace '+' read as a space (form encoding of names; a
// tracker URL keeps its '+'); nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view in, bool plusIsSpace) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      // Both digits must lie inside the text: "%4" at the end is refused, while "%20" gives 2 * 16
      // + 0 = 32, a space.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (in[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Takes exactly 40 digits of either case, two per byte: "aF" makes 10 * 16 + 15 = 175. A bad digit
// midway leaves the earlier bytes written, so out counts only when the result is true.
bool DecodeHex(std::string_view text, Sha1Digest& out) {
  if (text.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// 32 base32 characters for the 20 bytes.
bool DecodeBase32(std::string_view text, Sha1Digest& out) {
  if (text.size() != 32) return false;
  std::optional<std::string> bytes = Base32Decode(text);
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// Only text is lowered, so prefix must be given in lower case; a capital in it would never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<MagnetPeer> ParsePeer(std::string_view text) {
  MagnetPeer peer;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    // For "[::1]:6881" close is 4, so the host is the 3 characters from index 1 and the port
    // starts at index 6.
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    peer.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    // Without brackets exactly one colon is allowed, since in a bare IPv6 address the port could
    // not be told from the last group.
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    peer.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (peer.host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  for (char c : peer.host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
      return std::nullopt;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Five digits reach at most 99999, which fits value, so the range is checked here. end must be
  // the end of the text, or "68x" would pass as port 68.
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
    return std::nullopt;
  peer.port = static_cast<uint16_t>(value);
  return peer;
}

}  // namespace

bool MagnetLink::Looks(std::string_view text) { return StartsWithNoCase(text, "magnet:"); }

std::string MagnetLink::HexHash() const { return ToHex(infoHash.data(), infoHash.size()); }

std::optional<MagnetLink> MagnetLink::Parse(std::string_view uri, std::string* error) {
  // The reason is stored only when the caller gave a place for it; on success error is left
  // untouched.
  auto fail = [error](std::string why) -> std::optional<MagnetLink> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (uri.size() > kMaxLength) return fail("magnet link longer than 8 KiB");
  if (!StartsWithNoCase(uri, "magnet:?")) return fail("not a magnet link (magnet:?...)");
  if (HasControlCharacters(uri)) return fail("magnet link holds control characters");
  MagnetLink link;
  bool haveHash = false;
  bool haveV2Hash = false;
  std::string_view query = uri.substr(8);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    // The first '=' splits, so a tracker URL can carry further '=' signs in its value.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return fail("magnet parameter without a value");
    std::string_view key = item.substr(0, eq);
    // Decoding follows the splitting, so an escaped '&' (%26) stays inside its value. It runs for
    // every key, so a broken escape refuses the link even in a parameter that is not used.
    std::optional<std::string> value = PercentDecode(item.substr(eq + 1), key == "dn");
    if (!value) return fail("broken percent escape in magnet parameter");
    if (key == "xt" && StartsWithNoCase(*value, "urn:btmh:")) {
      // A hybrid torrent's link names both hashes: it is fetched by its version 1 hash.
      if (haveV2Hash) return fail("magnet link names more than one version 2 hash");
      haveV2Hash = true;
    } else if (key == "xt") {
      // A second hash is refused even when it equals the first.
      if (haveHash) return fail("magnet link names more than one info hash");
      if (!StartsWithNoCase(*value, "urn:btih:")) return fail("magnet xt is not urn:btih");
      std::string_view hash = std::string_view(*value).substr(9);
      // The lengths 40 and 32 keep the two forms apart, so a text that fails as hex is never
      // misread as base32.
      if (!DecodeHex(hash, link.infoHash) && !DecodeBase32(hash, link.infoHash))
        return fail("magnet info hash is neither 40 hex digits nor 32 base32 characters");
      haveHash = true;
    } else if (key == "dn") {
      // The check on the whole uri cannot see an escaped character: %0A becomes a newline only
      // after decoding.
      if (HasControlCharacters(*value)) return fail("magnet display name holds control characters");
      link.displayName = std::move(*value);
    } else if (key == "tr") {
      if (!StartsWithNoCase(*value, "http://") && !StartsWithNoCase(*value, "https://") &&
          !StartsWithNoCase(*value, "udp://"))
        return fail("magnet tracker is not http(s):// or udp://");
      if (HasControlCharacters(*value) || value->find(' ') != std::string::npos)
        return fail("magnet tracker URL holds spaces or control characters");
      // Repeats are dropped before the limit is tested, so a link with 64 trackers may still name
      // one of them again.
      if (std::find(link.trackers.begin(), link.trackers.end(), *value) != link.trackers.end())
        continue;
      if (link.trackers.size() == kMaxTrackers) return fail("magnet link names over 64 trackers");
      link.trackers.push_back(std::move(*value));
    } else if (key == "x.pe") {
      std::optional<MagnetPeer> peer = ParsePeer(*value);
      if (!peer) return fail("magnet peer is not host:port");
      if (std::find(link.peers.begin(), link.peers.end(), *peer) != link.peers.end()) continue;
      if (link.peers.size() == kMaxPeers) return fail("magnet link names over 64 peers");
      link.peers.push_back(std::move(*peer));
    }
    // Other parameters (xl, ws, kt, ...) are not used.
  }
  // Decided after the loop because the two xt parameters of a hybrid link can come in either
  // order.
  if (!haveHash && haveV2Hash)
    return fail(
        "magnet link names only a version 2 hash (urn:btmh:); version 2 only torrents are "
        "not supported");
  if (!haveHash) return fail("magnet link without xt=urn:btih:");
  return link;
}

}  // namespace mirelune
