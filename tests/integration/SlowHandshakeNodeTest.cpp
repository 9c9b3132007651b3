// mirelune-node under a slow-handshake flood: one address opens more unfinished node handshakes
// than the node lets wait in all, and a node from another address still connects while they are
// held open.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/gnutella/link/NodeManager.h"
#include "integration/GnutellaNodeProcess.h"
#include "support/StalledPeers.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

TEST(SlowHandshakeNodeTest, ANodeConnectsWhileOneAddressHoldsHandshakesOpen) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir root("slowhandshake");
  test::NodeProcess a(root.path(), "a", test::FreePort(), 1000);
  test::NodeProcess b(root.path(), "b", test::FreePort(), 1000);
  b.AddArguments({"--bind", "127.0.0.3"});
  ASSERT_TRUE(a.Start()) << a.Stderr();
  ASSERT_TRUE(b.Start()) << b.Stderr();

  std::vector<std::unique_ptr<test::StalledPeer>> slow;
  for (int i = 0; i < NodeManager::kMaxPending + 16; ++i) {
    slow.push_back(std::make_unique<test::StalledPeer>("127.0.0.2", a.Port(),
                                                       "GNUTELLA CONNECT/0.6\r\nUser-Agent: S"));
    ASSERT_TRUE(slow.back()->Connected());
  }
  const auto held = [&] {
    return std::count_if(slow.begin(), slow.end(),
                         [](const auto& peer) { return !peer->EndedByServer(); });
  };
  // A keeps a few of them and closes the rest.
  ASSERT_TRUE(test::WaitFor([&] {
    return held() == static_cast<long>(NodeManager::kMaxPendingPerAddress);
  })) << held();

  const std::string port = std::to_string(a.Port());
  EXPECT_EQ(b.Lines("connect 127.0.0.1:" + port), std::vector<std::string>{});
  const auto connected = [&] {
    for (const std::string& line : b.Lines("nodes")) {
      if (line.rfind("127.0.0.1\t" + port + "\tconnected", 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(test::WaitFor(connected)) << a.Stderr() << "\n----\n" << b.Stderr();
  // B got in while the slow ones were still held, not after they aged out.
  EXPECT_GT(held(), 0);
  EXPECT_EQ(b.Quit(), 0);
  EXPECT_EQ(a.Quit(), 0);
}

}  // namespace
}  // namespace mirelune
