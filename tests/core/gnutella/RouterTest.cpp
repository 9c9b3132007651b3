// The router's handlers on a connection that is not connected (so nothing goes out): what
// reaches the share index's queue, the host cache and the upload side.
#include <gtest/gtest.h>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/hosts/HostCache.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/net/EventLoop.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

DescriptorView View(const std::string& d) {
  return {reinterpret_cast<const uint8_t*>(d.data()), d.size()};
}

Guid G(uint8_t n) {
  Guid g{};
  g[0] = n;
  g[9] = 0x5A;
  return g;
}

std::string WithHops(std::string d, uint8_t ttl, uint8_t hops) {
  d[17] = static_cast<char>(ttl);
  d[18] = static_cast<char>(hops);
  return d;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
    doc_ = std::make_unique<CGnuDoc>(work_.path().string() + "/", &loop_);
    doc_->Share().Stop();  // jobs stay queued where the test can count them
    node_ = std::make_unique<CGnuNode>(doc_->Nodes(), "127.0.0.9", 0, true);
  }
  void TearDown() override {
    node_.reset();
    doc_.reset();
  }
  bool HostKnown(const std::string& host) {
    for (const HostEntry& e : doc_->Hosts().FreshHosts())
      if (e.host == host) return true;
    return false;
  }

  EventLoop loop_;
  test::TempDir work_{"gnurouter"};
  std::unique_ptr<CGnuDoc> doc_;
  std::unique_ptr<CGnuNode> node_;
};

TEST_F(RouterTest, QueriesReachTheShareIndexUnlessTooLongMalformedOrOwn) {
  GnutellaRouter& r = doc_->Router();
  SharedFileIndex& share = doc_->Share();
  EXPECT_TRUE(r.OnQuery(*node_, View(BuildQuery(G(1), 0, std::string(200, 'a')))));
  EXPECT_EQ(share.WaitingJobs(), 1u);
  EXPECT_TRUE(r.OnQuery(*node_, View(BuildQuery(G(2), 0, std::string(201, 'a')))));
  EXPECT_EQ(share.WaitingJobs(), 1u);  // useful, but dropped

  // No NUL inside the payload, and a payload too short to hold one.
  std::string malformed = BuildQuery(G(3), 0, "abc");
  malformed.pop_back();
  malformed[19] = static_cast<char>(malformed.size() - 23);
  EXPECT_FALSE(r.OnQuery(*node_, View(malformed)));
  EXPECT_EQ(share.WaitingJobs(), 1u);

  // This servent's own query comes back: dropped.
  r.RememberOwnGuid(G(4));
  EXPECT_FALSE(r.OnQuery(*node_, View(BuildQuery(G(4), 0, "mine"))));
  // The same query again with no hit sent is searched again.
  EXPECT_TRUE(r.OnQuery(*node_, View(BuildQuery(G(1), 0, std::string(200, 'a')))));
  EXPECT_EQ(share.WaitingJobs(), 2u);
  // Once a hit went back for it, a repeat is dropped.
  QueryJob answered;
  answered.guid = G(5);
  answered.source = node_->Serial();
  EXPECT_FALSE(r.SendQueryHit(answered, "", 0));  // the connection is not up: nothing sent
  EXPECT_FALSE(r.OnQuery(*node_, View(BuildQuery(G(5), 0, "again"))));
  EXPECT_EQ(share.WaitingJobs(), 2u);
}

TEST_F(RouterTest, PongsFeedTheHostCacheFromThreeHopsAndPushesForUsGoUp) {
  GnutellaRouter& r = doc_->Router();
  const uint32_t far = *ParseDottedAddress("1.2.3.4");
  const uint32_t near = *ParseDottedAddress("1.2.3.5");
  r.OnPong(*node_, View(WithHops(BuildPong(G(1), 5, 6346, near, 1, 1), 5, 1)));  // 2 after the rule
  r.OnPong(*node_, View(WithHops(BuildPong(G(2), 5, 6346, far, 1, 1), 5, 2)));   // 3 after the rule
  EXPECT_FALSE(HostKnown("1.2.3.5"));
  EXPECT_TRUE(HostKnown("1.2.3.4"));

  // A pong answering this servent's own ping counts; one for a ping it answered does not.
  r.RememberOwnGuid(G(3));
  EXPECT_TRUE(r.OnPong(*node_, View(BuildPong(G(3), 1, 6346, near, 42, 8))));
  EXPECT_EQ(node_->PeerFiles(), 42u);
  EXPECT_EQ(node_->Pongs().received, 1u);
  r.OnPing(*node_, View(BuildPing(G(6), 1)));
  EXPECT_FALSE(r.OnPong(*node_, View(BuildPong(G(6), 1, 6346, near, 1, 1))));

  int handed = 0;
  r.SetPushHandler([&](uint32_t, uint16_t port, uint32_t index) {
    ++handed;
    EXPECT_EQ(port, 7000);
    EXPECT_EQ(index, 12u);
  });
  const Guid self = doc_->Config().clientId;
  EXPECT_TRUE(r.OnPush(*node_, View(BuildPush(G(7), 3, self, 12, far, 7000))));
  EXPECT_EQ(handed, 1);
  Guid other = self;
  other[0] ^= 0xFF;
  EXPECT_FALSE(r.OnPush(*node_, View(BuildPush(G(8), 3, other, 12, far, 7000))));
  EXPECT_TRUE(r.PushTable().Find(G(8)));
  EXPECT_FALSE(r.OnPush(*node_, View(BuildPush(G(8), 3, other, 12, far, 7000))));  // repeat
  // A push for this servent from a blocked address is ignored.
  doc_->Config().blockedRanges.push_back({far, far});
  EXPECT_FALSE(r.OnPush(*node_, View(BuildPush(G(9), 3, self, 12, far, 7000))));
  EXPECT_EQ(handed, 1);
}

}  // namespace
}  // namespace mirelune
