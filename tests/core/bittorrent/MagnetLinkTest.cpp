// Magnet links: the hash in hex and base32, names, trackers and peers percent-decoded, and every
// malformed or oversized link refused with a reason.
#include <gtest/gtest.h>

#include "core/bittorrent/meta/MagnetLink.h"

namespace mirelune {
namespace {

// Lower case matters here: HexHash() is compared with this string as it stands, even for links
// that spell the hash in upper case or base32.
const std::string kHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
// The same 20 bytes in base32.
const std::string kBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";

TEST(MagnetLinkTest, ParsesHashNameTrackersAndPeers) {
  std::string error;
  // The name mixes all the ways a character can arrive: '+' and %20 both become a space, and
  // %C3%A9 becomes the two UTF-8 bytes expected below. The xl and ws parameters carry no
  // expectation of their own; they only must not make the parse fail.
  std::optional<MagnetLink> link = MagnetLink::Parse(
      "magnet:?xt=urn:btih:" + kHex +
          "&dn=Holiday+clip%20%C3%A9.mkv"
          "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce&tr=udp://127.0.0.1:6970"
          "&tr=http://127.0.0.1:6971/a+b"                 // only a name reads '+' as a space
          "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce"  // a repeat is dropped
          "&x.pe=127.0.0.1:51413&x.pe=[::1]:6881&x.pe=localhost:7000&xl=123&ws=http://x/",
      &error);
  ASSERT_TRUE(link) << error;
  EXPECT_EQ(kHex, link->HexHash());
  EXPECT_EQ("Holiday clip \xC3\xA9.mkv", link->displayName);
  // Four tr values go in and three come out, in link order. The two written without percent signs
  // pass through unchanged, so "a+b" keeps its plus.
  EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:6969/announce", "udp://127.0.0.1:6970",
                                      "http://127.0.0.1:6971/a+b"}),
            link->trackers);
  // The brackets around an IPv6 address only separate it from the port and are gone from the
  // stored host. A host name is kept as text, not resolved.
  EXPECT_EQ((std::vector<MagnetPeer>{{"127.0.0.1", 51413}, {"::1", 6881}, {"localhost", 7000}}),
            link->peers);
  EXPECT_EQ("Holiday clip \xC3\xA9.mkv", link->Title());
}

TEST(MagnetLinkTest, HashFormsAndTitle) {
  // Both spellings hold 160 bits: 40 hex digits of 4 bits, or 32 base32 characters of 5 bits.
  // Letter case must not matter in either.
  for (const std::string& hash : {kHex, std::string("C12FE1C06BBA254A9DC9F519B335AA7C1367A88A"),
                                  kBase32, std::string("yex6dqdlxisuvhoj6um3gnnkpqjwpkek")}) {
    std::string error;
    std::optional<MagnetLink> link = MagnetLink::Parse("MAGNET:?xt=urn:btih:" + hash, &error);
    ASSERT_TRUE(link) << hash << ": " << error;
    EXPECT_EQ(kHex, link->HexHash()) << hash;
    EXPECT_EQ(kHex, link->Title()) << "without dn the hash names it";
    EXPECT_TRUE(link->trackers.empty());
  }
}

// A hybrid torrent's link names its version 2 hash beside the version 1 one, in either order.
TEST(MagnetLinkTest, HybridLinkIsFetchedByItsVersionOneHash) {
  const std::string v2 = "xt=urn:btmh:1220" + std::string(64, 'c');
  for (const std::string& uri : {"magnet:?xt=urn:btih:" + kHex + "&" + v2 + "&dn=x",
                                 "magnet:?" + v2 + "&xt=urn:btih:" + kHex + "&dn=x"}) {
    std::string error;
    std::optional<MagnetLink> link = MagnetLink::Parse(uri, &error);
    ASSERT_TRUE(link.has_value()) << uri << ": " << error;
    // Only the version 1 hash may land in infoHash. If the version 2 value were taken, the hex
    // would be a run of 'c'.
    EXPECT_EQ(kHex, ToHex(link->infoHash.data(), 20));
  }
}

TEST(MagnetLinkTest, RefusesMalformedLinks) {
  std::string many;
  // Each tracker gets its own port, 7000 to 7064, because a repeated one would be dropped and the
  // count would not pass the limit of 64.
  for (int i = 0; i < 65; ++i) many += "&tr=http://127.0.0.1:" + std::to_string(7000 + i) + "/a";
  std::string manyPeers;
  for (int i = 0; i < 65; ++i) manyPeers += "&x.pe=127.0.0.1:" + std::to_string(7000 + i);
  const std::string xt = "magnet:?xt=urn:btih:" + kHex;
  // Each link is paired with a fragment of the reason it must give. Cases built on xt start from a
  // valid link, so only the appended part can be at fault. The hash cases miss narrowly: 39
  // digits, 41 digits, 40 with a 'g', and 32 base32 characters ending in '1', which is outside
  // that alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a magnet link"},
      {"http://example/?xt=urn:btih:" + kHex, "not a magnet link"},
      {"magnet:?dn=name", "without xt"},
      {"magnet:?xt=urn:sha1:" + kBase32, "not urn:btih"},
      {"magnet:?xt=urn:btih:" + kHex.substr(1), "neither 40 hex"},
      {"magnet:?xt=urn:btih:" + kHex + "0", "neither 40 hex"},
      {"magnet:?xt=urn:btih:" + kHex.substr(0, 39) + "g", "neither 40 hex"},
      {"magnet:?xt=urn:btih:" + kBase32.substr(0, 31) + "1", "neither 40 hex"},
      {xt + "&xt=urn:btih:" + kHex, "more than one"},
      {"magnet:?xt=urn:btmh:1220" + kHex + kHex.substr(0, 24), "only a version 2 hash"},
      {xt + "&xt=urn:btmh:1220a&xt=urn:btmh:1220b", "more than one version 2"},
      {xt + "&dn=a%2", "percent"},
      {xt + "&dn=a%zz", "percent"},
      {xt + "&dn=a%0Ab", "control"},
      {xt + "&dn", "without a value"},
      {xt + "&tr=ftp://127.0.0.1/a", "http(s):// or udp://"},
      {xt + "&tr=http://127.0.0.1/a%20b", "spaces"},
      {xt + "&x.pe=127.0.0.1", "host:port"},
      {xt + "&x.pe=127.0.0.1:0", "host:port"},
      {xt + "&x.pe=127.0.0.1:65536", "host:port"},
      {xt + "&x.pe=127.0.0.1:80x", "host:port"},
      {xt + "&x.pe=:80", "host:port"},
      {xt + "&x.pe=a/b:80", "host:port"},
      {xt + "&x.pe=[::1:80", "host:port"},
      {xt + many, "over 64 trackers"},
      {xt + manyPeers, "over 64 peers"},
      {xt + "&dn=" + std::string(8200, 'a'), "longer than 8 KiB"},
  };
  for (const auto& [uri, reason] : cases) {
    std::string error;
    EXPECT_FALSE(MagnetLink::Parse(uri, &error)) << uri.substr(0, 120);
    // Matching a fragment proves the link failed for the intended reason while leaving the rest of
    // the wording free to change.
    EXPECT_NE(std::string::npos, error.find(reason)) << uri.substr(0, 120) << " -> " << error;
  }
}

// The answer depends on the start of the text alone, colon included and in any case. A path that
// merely contains "magnet:" further on is still a path.
TEST(MagnetLinkTest, LooksTellsMagnetsFromPaths) {
  EXPECT_TRUE(MagnetLink::Looks("magnet:?xt=x"));
  EXPECT_TRUE(MagnetLink::Looks("Magnet:"));
  EXPECT_FALSE(MagnetLink::Looks("/home/u/magnet:.torrent"));
  EXPECT_FALSE(MagnetLink::Looks("magnet"));
}

}  // namespace
}  // namespace mirelune
