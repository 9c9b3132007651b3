// A torrent's trackers: "announce-list" and "private" read from the torrent file, and the order
// in which tiers and URLs are tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bittorrent/TorrentFixtures.h"
#include "core/bittorrent/tracker/TrackerClient.h"
#include "core/bittorrent/tracker/TrackerTiers.h"

namespace mirelune {
namespace {

using namespace test;
using Tiers = std::vector<std::vector<std::string>>;

std::string List(const std::vector<std::string>& items) {
  std::string out = "l";
  for (const std::string& i : items) out += i;
  return out + "e";
}

TEST(AnnounceListTest, TiersAndPrivateFlagFromTheTorrent) {
  const std::string info = InfoDict("x", Content(41), 20);
  const std::string privateInfo = InfoDict("x", Content(41), 20, {}, BStr("private") + BInt(1));
  const std::string longUrl = "http://" + std::string(1017, 'a');
  std::string manyTiers;
  for (int i = 0; i < 70; ++i) manyTiers += List({BStr("udp://t" + std::to_string(i) + ":1")});
  std::string manyUrls;
  for (int i = 0; i < 300; ++i) manyUrls += BStr("udp://u" + std::to_string(i) + ":1");
  struct Case {
    const char* what;
    std::string announce;  // empty: no "announce" key
    std::string list;      // the bencoded value of "announce-list"; empty: no key
    std::string info;
    bool parses;
    Tiers tiers;
    bool isPrivate;
  };
  const Case cases[] = {
      {"announce alone", "http://a/1", "", info, true, {{"http://a/1"}}, false},
      {"list wins over announce", "http://a/1",
       List({List({BStr("udp://b:1"), BStr("udp://c:2")}), List({BStr("http://d/3")})}), info,
       true, {{"udp://b:1", "udp://c:2"}, {"http://d/3"}}, false},
      {"list without announce", "", List({List({BStr("udp://b:1")})}), info, true,
       {{"udp://b:1"}}, false},
      {"non-strings, empty and long URLs, empty tiers skipped", "http://a/1",
       List({List({BInt(5), BStr(""), BStr(longUrl + "aaaaa"), "d1:ki1ee", BStr("udp://b:1")}),
             List({}), BStr("udp://not-a-tier:1"), List({BStr(longUrl)})}),
       info, true, {{"udp://b:1"}, {longUrl}}, false},
      {"empty list falls back to announce", "http://a/1", List({}), info, true, {{"http://a/1"}},
       false},
      {"not a list", "http://a/1", BStr("udp://x:1"), info, true, {{"http://a/1"}}, false},
      {"neither", "", "", info, false, {}, false},
      {"private in info", "http://a/1", "", privateInfo, true, {{"http://a/1"}}, true},
      {"private 0", "http://a/1", "",
       InfoDict("x", Content(41), 20, {}, BStr("private") + BInt(0)), true, {{"http://a/1"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "d";
    if (!c.announce.empty()) bytes += BStr("announce") + BStr(c.announce);
    if (!c.list.empty()) bytes += BStr("announce-list") + c.list;
    bytes += BStr("info") + c.info + "e";
    TorrentMetainfo m;
    EXPECT_EQ(c.parses, m.Parse(bytes));
    EXPECT_EQ(c.tiers, m.AnnounceTiers());
    EXPECT_EQ(c.isPrivate, m.IsPrivate());
    EXPECT_EQ(Sha1Of(c.info), m.InfoHash());
    EXPECT_TRUE(m.Usable());
  }

  // Caps: at most 64 tiers and 256 URLs.
  for (const std::string& list : {List({manyTiers}), List({List({manyUrls})})}) {
    TorrentMetainfo m;
    ASSERT_TRUE(m.Parse("d" + BStr("announce-list") + list + BStr("info") + info + "e"));
    size_t urls = 0;
    for (const auto& tier : m.AnnounceTiers()) urls += tier.size();
    EXPECT_LE(m.AnnounceTiers().size(), 64u);
    EXPECT_LE(urls, 256u);
    EXPECT_GE(urls, 64u);
  }

  // "private" outside the info dictionary does not count; a malformed list breaks the parse.
  TorrentMetainfo outside;
  ASSERT_TRUE(outside.Parse("d" + BStr("announce") + BStr("http://a/1") + BStr("private") +
                            BInt(1) + BStr("info") + info + "e"));
  EXPECT_FALSE(outside.IsPrivate());
  TorrentMetainfo broken;
  EXPECT_FALSE(broken.Parse("d" + BStr("announce") + BStr("http://a/1") + BStr("announce-list") +
                            "ll99:udp"));
}

TEST(TrackerTiersTest, ShuffledOnceWithinTiersWhichKeepTheirOrder) {
  Tiers given = {{"a", "b", "c", "d", "e", "f"}, {}, {"g", "h"}, {"", "i"}};
  bool anyMoved = false;
  for (uint32_t seed = 0; seed < 8; ++seed) {
    TrackerTiers t(given, seed);
    Tiers now = t.Tiers();
    ASSERT_EQ(3u, now.size());
    EXPECT_TRUE(std::is_permutation(now[0].begin(), now[0].end(), given[0].begin()));
    EXPECT_TRUE(std::is_permutation(now[1].begin(), now[1].end(), given[2].begin()));
    EXPECT_EQ(std::vector<std::string>{"i"}, now[2]);
    anyMoved |= now[0] != given[0];
    EXPECT_EQ(now, t.Tiers());  // no reshuffle on later reads
  }
  EXPECT_TRUE(anyMoved);
}

TEST(TrackerTiersTest, TiersTriedInOrderAndTheAnsweringUrlMovesToTheFront) {
  TrackerTiers t({{"a1", "a2", "a3"}, {"b1", "b2"}}, 0);
  Tiers start = t.Tiers();
  const std::string& a = start[0][0];
  // Nothing answers: every URL once, tier by tier, each in its current order.
  std::vector<std::string> tried;
  EXPECT_FALSE(t.Walk([&](const std::string& url) -> std::optional<TrackerReply> {
    tried.push_back(url);
    return std::nullopt;
  }));
  std::vector<std::string> expected = start[0];
  expected.insert(expected.end(), start[1].begin(), start[1].end());
  EXPECT_EQ(expected, tried);
  EXPECT_EQ(start, t.Tiers());

  // The third of the first tier answers after a failure reason from the second: it moves to the
  // front, the others keep their order, and the second tier is not tried.
  tried.clear();
  std::optional<TrackerReply> reply = t.Walk([&](const std::string& url) -> std::optional<TrackerReply> {
    tried.push_back(url);
    TrackerReply r;
    if (url == start[0][1]) r.failureReason = "not here";
    if (url == start[0][0]) return std::nullopt;
    r.interval = 60;
    return r;
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(60, reply->interval);
  EXPECT_EQ(start[0], tried);
  Tiers after = t.Tiers();
  EXPECT_EQ((std::vector<std::string>{start[0][2], a, start[0][1]}), after[0]);
  EXPECT_EQ(start[1], after[1]);

  // Only refusals: the first comes back, and nothing moves.
  reply = t.Walk([&](const std::string& url) -> std::optional<TrackerReply> {
    TrackerReply r;
    r.failureReason = "no " + url;
    return r;
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ("no " + after[0][0], reply->failureReason);
  EXPECT_EQ(after, t.Tiers());

  // Only the second tier answers: its URL moves to the front of that tier, not across tiers.
  const std::string second = after[1][1];
  ASSERT_TRUE(t.Walk([&](const std::string& url) -> std::optional<TrackerReply> {
    if (url == second) return TrackerReply{};
    return std::nullopt;
  }));
  EXPECT_EQ(after[0], t.Tiers()[0]);
  EXPECT_EQ(second, t.Tiers()[1][0]);
}

TEST(TrackerTiersTest, HttpAnnounceNamesEachEvent) {
  const std::pair<AnnounceEvent, const char*> cases[] = {
      {AnnounceEvent::kNone, "&compact=1"},
      {AnnounceEvent::kStarted, "&compact=1&event=started"},
      {AnnounceEvent::kCompleted, "&compact=1&event=completed"},
      {AnnounceEvent::kStopped, "&compact=1&event=stopped"},
  };
  for (auto [event, tail] : cases) {
    AnnounceRequest r;
    r.announceUrl = "http://127.0.0.1:1/a";
    r.event = event;
    EXPECT_TRUE(TrackerClient::BuildAnnounceUrl(r).ends_with(tail)) << tail;
  }
}

}  // namespace
}  // namespace mirelune
