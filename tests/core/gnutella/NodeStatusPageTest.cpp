// The node status page: the exact text from a snapshot, its edge cases and escaping; the snapshot
// taken from a live node manager; and a long answer written whole to a slow reader.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "core/app/Version.h"
#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/CGnuNode.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/link/NodeStatusPage.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::RunUntil;

// The first tests fill a NodeStatusSnapshot by hand and search or compare the text
// BuildNodeStatusPage makes of it, so they need no sockets. The live tests run a real controller
// on the fixture's loop: a leaf socket completes the handshake, the node list gains a connected
// node, and TakeNodeStatusSnapshot reads that list. The last test passes a plain long string
// through IncomingConnection while a second thread reads it. The loop moves only while RunUntil
// turns it on the test's thread, so the test must not block there waiting for the controller.
std::string Body(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(NodeStatusPageTest, WholeResponse) {
  NodeStatusSnapshot s;
  // 3 days, 4 hours, 5 minutes and 59 seconds: the page cuts the seconds off instead of rounding
  // up to 6 minutes.
  s.uptimeSeconds = 3 * 86400 + 4 * 3600 + 5 * 60 + 59;
  // 2560 / 1024 gives the 2.50 KB/s below.
  s.routingBytesPerSecond = 2560;
  s.localFiles = 1234567;
  s.remoteFiles = 1000;
  // 200 of 400 leaves is the 50% capacity below.
  s.connectedLeaves = 200;
  s.maxLeaves = 400;
  // The page shows a rate per second: 90 / 60 = 1.50.
  s.queriesLastMinute = 90;
  // Each entry holds the address, the ultrapeer flag and the addresses two hops away. The page
  // puts those two-hop rows directly under their own connection, before the next one.
  s.connections = {{"10.0.0.2:6346", false, {"10.0.0.9:6347", "10.0.0.10:6348"}},
                   {"10.0.0.3:6346", true, {}}};
  // Row for a two-hop address; each % marks a place for the address, once in the link and once in
  // its text.
  const std::string far =
      "\t <tr>\r\n\t\t <td>\r\n"
      "\t\t\t &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<b>+</b>&nbsp;<a href=\"http://%\">%</a>\r\n"
      "\t\t </td>\r\n\t\t <td>\r\n\t\t\t <b> </b>\r\n\t\t </td>\r\n\t </tr>\r\n";
  auto with = [](std::string text, const std::string& address) {
    // Searches from the start after each replacement, so it ends only because the addresses used
    // here contain no % themselves.
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, address);
    return text;
  };
  const std::string body =
      "<html>\r\n<head><title>Gnutella Network</title></head>\r\n<body>\r\n<br>\r\n"
      "<h2>Mirelune " MIRELUNE_VERSION_TEXT "</h2>\r\n"
      "<i>Running in Normal mode</i><br>\r\n"
      "Uptime: 3 Days, 4 Hours, 5 Minutes<br>\r\n"
      "Routing 2.50 KB/s<br>\r\n<br>\r\n"
      "1,234,567 Local Files Indexed<br>\r\n"
      "1,000 Remote Files Indexed<br><br>\r\n"
      "Running at 50% Capacity<br>\r\n"
      "Queries / Sec: 1.50<br>\r\n<br>\r\n"
      "<b><u>2 Connections</u></b><br>\r\n<table>\r\n"
      "\t <tr>\r\n\t\t <td>\r\n\t\t\t <a href=\"http://10.0.0.2:6346\">10.0.0.2:6346</a>\r\n"
      "\t\t </td>\r\n\t\t <td>\r\n\t\t\t <b>Normal Node</b> \t\t </td>\r\n\t </tr>\r\n" +
      with(far, "10.0.0.9:6347") + with(far, "10.0.0.10:6348") +
      "\t <tr>\r\n\t\t <td>\r\n\t\t\t <a href=\"http://10.0.0.3:6346\">10.0.0.3:6346</a>\r\n"
      "\t\t </td>\r\n\t\t <td>\r\n\t\t\t <b>Ultrapeer</b> \t\t </td>\r\n\t </tr>\r\n"
      "</table>\r\n<br>\r\n</body></html>\r\n\r\n";
  // The length is taken from the expected body, including the blank line after the closing html
  // tag, so dropping those last bytes would fail here too.
  EXPECT_EQ(BuildNodeStatusPage(s),
            "HTTP/1.1 200 OK\r\n"
            "Server: " MIRELUNE_PRODUCT_TOKEN "\r\n"
            "Content-type:text/html\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Connection: close\r\n\r\n" +
                body);
}

TEST(NodeStatusPageTest, LinesForEdgeValues) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes a
    // default snapshot, so a case also relies on the defaults of the fields it leaves alone, such
    // as the 400 leaves allowed.
    void (*set)(NodeStatusSnapshot&);
    // Part of the page that must appear. A leading line break pins it to the start of a line:
    // "\n999 Local Files" would not match a page showing 1,999.
    const char* line;
  } cases[] = {
      {"no connections", [](NodeStatusSnapshot&) {},
       "<b><u>0 Connections</u></b><br>\r\n<table>\r\n</table>\r\n"},
      {"under a day", [](NodeStatusSnapshot& s) { s.uptimeSeconds = 300; },
       "\r\nUptime: 0 Hours, 5 Minutes<br>\r\n"},
      {"one day", [](NodeStatusSnapshot& s) { s.uptimeSeconds = 86400 + 59; },
       "Uptime: 1 Days, 0 Hours, 0 Minutes<br>"},
      {"leaf", [](NodeStatusSnapshot& s) { s.leaf = true; }, "<i>Running in Child mode</i>"},
      {"not leaf", [](NodeStatusSnapshot& s) { s.leaf = false; }, "<i>Running in Normal mode</i>"},
      {"2 of 400 leaves", [](NodeStatusSnapshot& s) { s.connectedLeaves = 2; },
       "Running at 0% Capacity"},
      {"399 of 400 leaves", [](NodeStatusSnapshot& s) { s.connectedLeaves = 399; },
       "Running at 99% Capacity"},
      {"no leaves allowed",
       [](NodeStatusSnapshot& s) {
         // A limit of zero must give 0% and not a division by zero, even with leaves connected.
         s.connectedLeaves = 3;
         s.maxLeaves = 0;
       },
       "Running at 0% Capacity"},
      {"999 files", [](NodeStatusSnapshot& s) { s.localFiles = 999; }, "\n999 Local Files"},
      {"1000 files", [](NodeStatusSnapshot& s) { s.localFiles = 1000; }, "\n1,000 Local Files"},
      {"100000 files", [](NodeStatusSnapshot& s) { s.remoteFiles = 100000; },
       "\n100,000 Remote Files"},
      {"idle", [](NodeStatusSnapshot&) {}, "Routing 0.00 KB/s<br>\r\n"},
      {"one query a minute", [](NodeStatusSnapshot& s) { s.queriesLastMinute = 1; },
       "Queries / Sec: 0.02<br>"},
  };
  for (const Case& c : cases) {
    NodeStatusSnapshot s;
    c.set(s);
    EXPECT_NE(BuildNodeStatusPage(s).find(c.line), std::string::npos) << c.what;
  }
}

TEST(NodeStatusPageTest, PeerTextsCannotBecomeMarkup) {
  NodeStatusSnapshot s;
  // Hostile text goes in both as a connection's address and as a two-hop address, since they are
  // written by different rows.
  s.connections = {{"\"><script>alert(1)</script>:6346", false, {"a&b'<i>:1"}}};
  const std::string page = BuildNodeStatusPage(s);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // Looks for the tag together with the peer's text, because the page has an <i> of its own around
  // the mode line.
  EXPECT_EQ(page.find("<i>:1"), std::string::npos);
  // The quote must be escaped as well as the angle brackets: the same text stands inside the href
  // attribute, which a bare quote would end.
  const std::string host = "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;:6346";
  EXPECT_NE(page.find("<a href=\"http://" + host + "\">" + host + "</a>"), std::string::npos);
  // The ampersand of the peer's text is escaped once, while those of the other entities stay as
  // they are; escaping it after the others would turn &lt; into &amp;lt;.
  EXPECT_NE(page.find("\"http://a&amp;b&#39;&lt;i&gt;:1\">a&amp;b&#39;&lt;i&gt;:1</a>"),
            std::string::npos);
  // The length still names what follows the headers.
  EXPECT_NE(page.find("Content-Length: " + std::to_string(Body(page).size()) + "\r\n"),
            std::string::npos);
}

TEST(NodeStatusPageTest, QueriesAnsweredInTheLastSixtyTicks) {
  // Nothing is shared, so these queries find no file, yet each still counts as answered.
  SharedFileIndex index;
  QueryJob query;
  query.text = "song";
  for (int i = 0; i < 3; ++i) index.AnswerQuery(query);
  index.Tick();
  index.AnswerQuery(query);
  index.Tick();
  EXPECT_EQ(index.QueriesLastMinute(), 4);
  // Makes 60 ticks in all. The three queries came before the first tick and the single one before
  // the second, so both groups are still inside the window.
  for (int i = 0; i < 58; ++i) index.Tick();
  EXPECT_EQ(index.QueriesLastMinute(), 4);
  index.Tick();  // the first tick's three leave the window
  EXPECT_EQ(index.QueriesLastMinute(), 1);
  index.Tick();
  EXPECT_EQ(index.QueriesLastMinute(), 0);
}

// The False header makes the peer a leaf, and the empty line ends the request.
const std::string kLeafRequest =
    "GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n\r\n";

// A controller on the test's loop, listening on loopback.
class NodeStatusLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the controller is built on this directory, so the web cache it finds there is
    // a loopback address.
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
    doc_ = std::make_unique<CGnuDoc>(work_.path().string() + "/");
    port_ = test::FreePort();
    // The port has to be set before AttachLoop, after which the node manager is expected to be
    // listening on it.
    doc_->SetAnnouncedAddress("127.0.0.1", std::to_string(port_));
    doc_->AttachLoop(loop_);
    ASSERT_EQ(doc_->Nodes().ListeningPort(), port_);
  }
  void TearDown() override { doc_.reset(); }

  // A leaf peer from `source` with a completed handshake; returns its socket.
  int ConnectedLeaf(const char* source) {
    // Each peer uses its own loopback source address, which lets Node() tell them apart by host.
    const int fd = test::ConnectFrom(source, port_);
    EXPECT_GE(fd, 0) << source;
    test::WriteAll(fd, kLeafRequest);
    std::string answer;
    // The receive does not block: the answer is written by the loop on this same thread, so
    // waiting inside recv would stop it from ever coming.
    EXPECT_TRUE(RunUntil(loop_, [&] {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) answer.append(buffer, static_cast<size_t>(n));
      return answer.find("\r\n\r\n") != std::string::npos;
    }));
    test::WriteAll(fd, "GNUTELLA/0.6 200 OK\r\n\r\n");
    // The last handshake message has been sent but not yet read; the node counts once the loop has
    // moved it to the connected state.
    EXPECT_TRUE(RunUntil(loop_, [&] { return Node(source) != nullptr; }));
    return fd;
  }
  // Finds a node by host and passes over those still connecting. Null means not there yet, which
  // ConnectedLeaf uses as its wait condition; the node manager keeps ownership.
  CGnuNode* Node(const std::string& host) {
    for (const auto& n : doc_->Nodes().Nodes()) {
      if (n->Host() == host && n->GetState() == CGnuNode::State::kConnected) return n.get();
    }
    return nullptr;
  }

  // Declared before doc_ so that the loop and the directory outlive the controller, as members are
  // destroyed in reverse order.
  EventLoop loop_;
  test::TempDir work_{"statuspage"};
  std::unique_ptr<CGnuDoc> doc_;
  uint16_t port_ = 0;
};

TEST_F(NodeStatusLiveTest, SnapshotOfTheNodeList) {
  const int first = ConnectedLeaf("127.0.0.2");
  const int second = ConnectedLeaf("127.0.0.3");
  CGnuNode* a = Node("127.0.0.2");
  ASSERT_NE(a, nullptr);
  a->SetPeerFiles(1500);
  // Hop 1 gives the peer's own address and hop 2 an address behind it. Neither adds to the remote
  // file count, which stays at the 1500 set above.
  a->RecordHorizon(1, *ParseDottedAddress("10.1.1.1"), 7000, 3, 4);
  a->RecordHorizon(2, *ParseDottedAddress("10.2.2.2"), 7001, 3, 4);
  // A connection that is not connected (this one is still setting up) is not listed.
  ASSERT_TRUE(doc_->Nodes().ConnectToHost("127.0.0.9", 9));

  const NodeStatusSnapshot s = TakeNodeStatusSnapshot(doc_->Nodes());
  EXPECT_FALSE(s.leaf);
  EXPECT_EQ(s.maxLeaves, 400);
  EXPECT_EQ(s.connectedLeaves, 2);
  EXPECT_EQ(s.remoteFiles, 1500u);
  EXPECT_EQ(s.localFiles, 0u);
  ASSERT_EQ(s.connections.size(), 2u);
  // The peer's own address from its pong when there is one, else the host text and port.
  EXPECT_EQ(s.connections[0].address, "10.1.1.1:7000");
  EXPECT_EQ(s.connections[0].twoHop, std::vector<std::string>{"10.2.2.2:7001"});
  // The second peer recorded no hop 1 address and named no port in its handshake, hence the 0.
  EXPECT_EQ(s.connections[1].address, "127.0.0.3:0");
  EXPECT_FALSE(s.connections[1].ultrapeer);
  ::close(first);
  ::close(second);
}

TEST_F(NodeStatusLiveTest, ALongAnswerIsWrittenWholeToASlowReader) {
  auto [client, server] = test::TcpPair();
  // A small send buffer: the socket takes the answer a piece at a time.
  const int small = 4096;
  ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  IncomingConnection connection(loop_, doc_->Nodes());
  ASSERT_TRUE(connection.Attach(server));

  // One MiB, far more than the small send buffer holds, so a single write cannot finish it.
  std::string answer(1 << 20, '\0');
  // A period of 23 fits no power of two: a lost 1024-byte piece would shift the letters by 12 and
  // show in the comparison.
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>('a' + i % 23);
  std::string received;
  // Reads on its own thread because this one has to turn the loop. The descriptor is copied into a
  // new capture, since C++17 does not let a lambda capture a structured binding.
  std::thread reader([&, fd = client] {
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      received.append(buffer, static_cast<size_t>(n));
  });
  connection.SendAndClose(answer);
  EXPECT_TRUE(connection.busy);  // the rest waits for the socket
  const bool done = RunUntil(
      loop_, [&] { return connection.closed; }, std::chrono::seconds(60));
  // Without this, a timeout would leave the reader blocked in recv and the join would never
  // return.
  if (!done) connection.Close();  // lets the reader see the end
  // The reader appends to the string without a lock, so it may be looked at only after the join.
  reader.join();
  EXPECT_TRUE(done);
  ::close(client);
  EXPECT_FALSE(connection.busy);
  EXPECT_EQ(received.size(), answer.size());
  // Compared as a bool so that a failure does not print two strings of a megabyte.
  EXPECT_TRUE(received == answer);
}

}  // namespace
}  // namespace mirelune
