// Searches as the Search tab runs them, against a leaf peer played by the test on loopback: they
// need no threads of their own, the router hands each hit to the search of its GUID, and a hit for
// a search that is gone reaches nothing of it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common/FileUtil.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/net/EventLoop.h"
#include "core/net/TestPeers.h"
#include "core/search/CSearchspy.h"
#include "core/search/GnuDocSearchNetwork.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchRequest.h"
#include "core/search/SearchSnapshot.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

using test::RunUntil;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A leaf connected to the controller: reads the queries it is sent and answers them with hits.
class LeafPeer {
 public:
  LeafPeer(EventLoop& loop, uint16_t port)
      : loop_(loop), fd_(test::ConnectFrom("127.0.0.2", port)) {}
  ~LeafPeer() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Handshake(CGnuDoc& doc) {
    if (fd_ < 0) return false;
    Send("GNUTELLA CONNECT/0.6\r\nUser-Agent: Test 1\r\nX-Ultrapeer: False\r\n\r\n");
    if (!RunUntil(loop_, [&] {
          Pull();
          return received_.find("\r\n\r\n") != std::string::npos;
        }))
      return false;
    received_.erase(0, received_.find("\r\n\r\n") + 4);
    Send("GNUTELLA/0.6 200 OK\r\n\r\n");
    return RunUntil(loop_, [&] { return doc.ConnectedNodeCount() == 1; });
  }

  // Runs the loop until `n` queries have come; their texts by GUID.
  std::map<std::string, Guid> ReadQueries(size_t n) {
    std::map<std::string, Guid> queries;
    RunUntil(loop_, [&] {
      Pull();
      while (received_.size() >= 23) {
        const size_t length = static_cast<uint8_t>(received_[19]) |
                              static_cast<uint8_t>(received_[20]) << 8 |
                              static_cast<uint8_t>(received_[21]) << 16;
        if (received_.size() < 23 + length) break;
        if (static_cast<uint8_t>(received_[16]) == 0x80 && length > 2) {
          Guid guid;
          std::copy_n(received_.begin(), 16, guid.begin());
          queries[std::string(received_.c_str() + 25)] = guid;
        }
        received_.erase(0, 23 + length);
      }
      return queries.size() >= n;
    });
    return queries;
  }

  void AnswerWith(const Guid& guid, const std::string& fileName) {
    std::string set;
    AppendQueryHitResult(set, 1, 40000, fileName, "");
    QueryHitOrigin origin;
    origin.address = 0x0900007F;  // 127.0.0.9
    origin.port = 6346;
    Send(BuildQueryHit(guid, 3, origin, set, 1));
  }

 private:
  void Send(const std::string& bytes) { ASSERT_TRUE(test::WriteAll(fd_, bytes)); }
  void Pull() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return;
      received_.append(buffer, static_cast<size_t>(n));
    }
  }

  EventLoop& loop_;
  int fd_;
  std::string received_;
};

class SearchRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A web cache that refuses at once, so the fetch at start-up ends quickly.
    ASSERT_TRUE(WriteFileAtomic(work_ / "WebCache.net", "http://127.0.0.1:1/none\n"));
    doc_ = std::make_unique<CGnuDoc>(work_.path().string() + "/");
    port_ = test::FreePort();
    doc_->SetAnnouncedAddress("127.0.0.1", std::to_string(port_));
    doc_->AttachLoop(loop_);
    network_ = std::make_unique<GnuDocSearchNetwork>(*doc_);
    peer_ = std::make_unique<LeafPeer>(loop_, port_);
    ASSERT_TRUE(peer_->Handshake(*doc_));
  }

  // A Gnutella search for `keyword` as the Search tab starts it; its results go to `names`.
  std::unique_ptr<CSearchspy> StartSearch(const std::string& keyword,
                                          std::vector<std::string>* names) {
    auto snapshot = std::make_unique<SearchSnapshot>();
    snapshot->criteria.Set(1, keyword);  // Audio
    SearchEvents events;
    events.hit = [names](const SearchHit& hit) { names->push_back(hit.name); };
    auto coordinator =
        std::make_unique<CSearchspy>(SearchRequest::Gnutella(keyword, 1), std::move(events),
                                     std::move(snapshot), network_.get(), loop_);
    coordinator->Start();
    return coordinator;
  }

  EventLoop loop_;
  test::TempDir work_{"searchroute"};
  std::unique_ptr<CGnuDoc> doc_;
  std::unique_ptr<GnuDocSearchNetwork> network_;
  uint16_t port_ = 0;
  std::unique_ptr<LeafPeer> peer_;
};

TEST_F(SearchRoutingTest, ManySearchesAddNoThreadsAndEachGetsItsOwnHits) {
  constexpr int kSearches = 24;
  test::Spin(loop_);
  const size_t before = ThreadCount();
  std::vector<std::vector<std::string>> names(kSearches);
  std::vector<std::unique_ptr<CSearchspy>> searches;
  for (int i = 0; i < kSearches; ++i)
    searches.push_back(StartSearch("song" + std::to_string(i), &names[i]));
  EXPECT_LE(ThreadCount(), before);

  const std::map<std::string, Guid> queries = peer_->ReadQueries(kSearches);
  ASSERT_EQ(queries.size(), static_cast<size_t>(kSearches));
  for (const auto& [text, guid] : queries) peer_->AnswerWith(guid, text + " live.mp3");
  ASSERT_TRUE(RunUntil(loop_, [&] {
    for (const auto& n : names) {
      if (n.empty()) return false;
    }
    return true;
  }));
  for (int i = 0; i < kSearches; ++i)
    EXPECT_EQ(names[i], std::vector<std::string>{"song" + std::to_string(i) + " live.mp3"});
  EXPECT_LE(ThreadCount(), before);
}

TEST_F(SearchRoutingTest, AHitForAClosedSearchReachesNothingOfIt) {
  // The closed search's sink writes into memory that is freed with it.
  auto closedNames = std::make_unique<std::vector<std::string>>();
  std::vector<std::string> openNames;
  std::unique_ptr<CSearchspy> closed = StartSearch("amber", closedNames.get());
  std::unique_ptr<CSearchspy> open = StartSearch("cobalt", &openNames);
  const std::map<std::string, Guid> queries = peer_->ReadQueries(2);
  ASSERT_EQ(queries.size(), 2u);
  closed.reset();
  closedNames.reset();

  // Sent in this order on one link: once the second arrived, the first was routed.
  peer_->AnswerWith(queries.at("amber"), "amber live.mp3");
  peer_->AnswerWith(queries.at("cobalt"), "cobalt live.mp3");
  ASSERT_TRUE(RunUntil(loop_, [&] { return !openNames.empty(); }));
  EXPECT_EQ(openNames, std::vector<std::string>{"cobalt live.mp3"});
  std::lock_guard<std::mutex> lock(doc_->SearchLock());
  ASSERT_EQ(doc_->Searches().size(), 2u);
  EXPECT_TRUE(doc_->Searches()[0]->Closed());
  EXPECT_TRUE(doc_->Searches()[0]->Hosts().empty());
  EXPECT_EQ(doc_->Searches()[1]->Hosts().size(), 1u);
}

}  // namespace
}  // namespace mirelune
