// The Gnutella search fed with query-hit records directly: grouping by size and SHA1, what is
// reported to the result window, and the download request against the groups.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/EventLoop.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchDownloadHooks.h"
#include "core/search/SearchHitList.h"

namespace mirelune {
namespace {

constexpr const char* kSha = "QLFYWY2RI5WZCTEP6MJKR5CAFGP7FQ5X";

// Builds one record as a single host would answer: all `files` share this address, port and speed.
// `address` must be dotted IPv4 text, which inet_pton stores in network byte order.
QueryHitRecord Hit(const char* address, uint16_t port, uint32_t speed,
                   std::vector<QueryHitFile> files) {
  QueryHitRecord hit;
  inet_pton(AF_INET, address, &hit.address);
  hit.port = port;
  hit.speed = speed;
  hit.vendor = "MRWB";
  hit.results = std::move(files);
  return hit;
}

// With `sha1` left empty the file carries no hash at all, neither in the field nor as a urn
// extension, which is how the tests make results that can be grouped by name.
QueryHitFile File(std::string name, uint32_t size, std::string sha1 = {}, uint32_t index = 7) {
  QueryHitFile f;
  f.name = std::move(name);
  f.size = size;
  f.sha1 = std::move(sha1);
  f.fileIndex = index;
  // Reads f.sha1, not the parameter, because the parameter has already been moved from.
  if (!f.sha1.empty()) f.extensions.push_back("urn:sha1:" + f.sha1);
  return f;
}

// Stands in for the download side: it notes each call and starts nothing. started[i] and jobs[i]
// come from the same call. The group pointers are borrowed from the search, so they are valid only
// while that search lives.
class RecordingHooks : public SearchDownloadHooks {
 public:
  void AdoptNewGroup(ResultGroup& group) override { adopted.push_back(&group); }
  void StartDownload(ResultGroup& group, MessageTarget*, int job) override {
    started.push_back(&group);
    jobs.push_back(job);
  }
  std::vector<ResultGroup*> adopted;
  std::vector<ResultGroup*> started;
  std::vector<int> jobs;
};

class GnuSearchTest : public ::testing::Test {
 protected:
  GnuSearch& MakeSearch(int mediaType, const std::string& keyword) {
    SearchCriteria criteria;
    criteria.Set(mediaType, keyword);
    search_ = std::make_unique<GnuSearch>(
        keyword, criteria, [this](const SearchHit& hit) { window_.Send(MakeSearchHit(&hit)); });
    search_->SetDownloadHooks(&hooks_);
    return *search_;
  }
  void Feed(const QueryHitRecord& hit, HitContext context = {}) {
    search_->QueueHit(hit, context);
    search_->ProcessHit();
  }

  EventLoop loop_;  // this thread is the window thread: reports are direct calls
  SearchHitList window_{loop_};
  RecordingHooks hooks_;
  // Declared last so it is destroyed first: the search holds pointers to window_ and hooks_, which
  // must outlive it.
  std::unique_ptr<GnuSearch> search_;
};

TEST_F(GnuSearchTest, ReportsFirstResultOfEachFileWithItsFields) {
  GnuSearch& s = MakeSearch(5, "song");
  Feed(Hit("127.0.0.5", 6346, 320, {File("my song.mp3", 3'500'000, kSha, 12)}), {42, 3});
  // Same size and SHA1 under another name, so this joins the first group: it adds a host but no
  // second row in the window, and the group keeps the first name.
  Feed(Hit("127.0.0.6", 6347, 100, {File("other song name.mp3", 3'500'000, kSha)}));

  ASSERT_EQ(window_.Hits().size(), 1u);
  const SearchHit& hit = window_.Hits()[0];
  EXPECT_EQ(hit.kind, 5);
  EXPECT_EQ(hit.name, "my song.mp3");
  // 3,500,000 / 1000 = 3500. Dividing by 1024 would give 3417, so this pins the unit to thousands
  // of bytes.
  EXPECT_EQ(hit.sizeKb, 3500u);
  EXPECT_EQ(hit.peerAddress, "127.0.0.5");
  EXPECT_EQ(hit.speed, "320");
  EXPECT_EQ(hit.peerPort, "6346");
  EXPECT_EQ(hit.hash, kSha);
  EXPECT_EQ(hit.extra, "12");
  EXPECT_TRUE(hit.location.empty() && hit.detail1.empty() && hit.checked == 0);

  ASSERT_EQ(s.Groups().size(), 1u);
  const ResultGroup& group = *s.Groups()[0];
  EXPECT_EQ(group.hosts.size(), 2u);
  // The mean over both hosts: (320 + 100) / 2 = 210.
  EXPECT_EQ(group.averageSpeed, 210u);
  EXPECT_EQ(group.name, "my song.mp3");
  ASSERT_EQ(s.Hosts().size(), 2u);
  EXPECT_EQ(s.Hosts()[0].node, 42u);
  EXPECT_EQ(s.Hosts()[0].hops, 3);
  EXPECT_EQ(s.Hosts()[0].vendor, "MRWB");
  // Two results arrived, but the hook is told only when a group is created.
  EXPECT_EQ(hooks_.adopted.size(), 1u);
  EXPECT_TRUE(s.Changed());
}

TEST_F(GnuSearchTest, GroupsBySizeAndHashAndByNameOnlyWithoutHash) {
  struct Case {
    const char* what;
    std::vector<QueryHitFile> files;
    size_t rows;
    size_t groups;
  };
  const std::vector<Case> cases = {
      // Without a hash, one size is no proof of one file: a download from both would stitch two
      // different files together.
      {"same size, no SHA1, different names: two files",
       {File("a song.mp3", 3'500'000), File("b song.mp3", 3'500'000)},
       2,
       2},
      {"same size, no SHA1, same name but for case and double spaces: one file",
       {File("a  Song.mp3", 3'500'000), File("a song.mp3", 3'500'000)},
       1,
       1},
      {"same size, different SHA1: two files",
       {File("a song.mp3", 3'500'000, kSha), File("a song.mp3", 3'500'000, "OTHER")},
       2,
       2},
      {"same SHA1, different size: two files",
       {File("a song.mp3", 3'500'000, kSha), File("a song.mp3", 3'500'001, kSha)},
       2,
       2},
      {"SHA1 on one only: two files",
       {File("a song.mp3", 3'500'000, kSha), File("a song.mp3", 3'500'000)},
       2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The window outlives each search, so rows from the previous case would be counted here
    // without this.
    window_.Clear();
    GnuSearch& s = MakeSearch(5, "song");
    Feed(Hit("127.0.0.1", 1, 1, c.files));
    EXPECT_EQ(window_.Hits().size(), c.rows);
    EXPECT_EQ(s.Groups().size(), c.groups);
    // The sorted view must hold as many groups as the list in arrival order.
    EXPECT_EQ(s.Ordered().size(), c.groups);
  }
}

TEST_F(GnuSearchTest, SizeIsReportedInThousandsRoundedDown) {
  MakeSearch(5, "*.*");
  Feed(Hit("127.0.0.1", 1, 1, {File("tiny.txt", 999), File("k.txt", 1999)}));
  ASSERT_EQ(window_.Hits().size(), 2u);
  EXPECT_EQ(window_.Hits()[0].sizeKb, 0u);
  // 1999 / 1000 is cut to 1, where rounding to nearest would give 2.
  EXPECT_EQ(window_.Hits()[1].sizeKb, 1u);
}

TEST_F(GnuSearchTest, RefusedNameIsGroupedButNotShownAndCanStillBeDownloaded) {
  GnuSearch& s = MakeSearch(1, "song");  // audio only
  Feed(Hit("127.0.0.1", 1, 1, {File("song.avi", 5'000'000, kSha)}));
  EXPECT_TRUE(window_.Hits().empty());
  EXPECT_EQ(s.Hosts().size(), 1u);
  ASSERT_EQ(s.Groups().size(), 1u);

  // A later result of the same file is not shown either: the file counts as seen.
  Feed(Hit("127.0.0.2", 1, 1, {File("song.mp3", 5'000'000, kSha)}));
  EXPECT_TRUE(window_.Hits().empty());
  EXPECT_EQ(s.Groups()[0]->hosts.size(), 2u);

  // 5,000,000 bytes are asked for as 5000, the unit the window shows. The job number is handed
  // through to the hook unchanged.
  EXPECT_TRUE(s.StartDownloadFromGroup("song.avi", kSha, 5000, nullptr, 9));
  ASSERT_EQ(hooks_.started.size(), 1u);
  EXPECT_EQ(hooks_.started[0], s.Groups()[0].get());
  EXPECT_EQ(hooks_.jobs[0], 9);
  // The recording hook does not touch this flag, so it is the search that sets it.
  EXPECT_TRUE(s.Groups()[0]->downloading);
}

TEST_F(GnuSearchTest, DownloadRequestMatchesHashAndSizeInThousands) {
  GnuSearch& s = MakeSearch(5, "*.*");
  // 3,500,400 and 3,500,900 both become 3500, so size cannot tell these two groups apart and the
  // hash alone must decide.
  Feed(Hit("127.0.0.1", 1, 1,
           {File("with hash.mp3", 3'500'400, kSha), File("no hash.mp3", 3'500'900)}));
  ASSERT_EQ(s.Groups().size(), 2u);
  const ResultGroup* withHash = s.Groups()[0].get();
  const ResultGroup* noHash = s.Groups()[1].get();

  struct Case {
    std::string hash;
    uint32_t sizeKb;
    const ResultGroup* chosen;
  };
  const std::vector<Case> cases = {
      {kSha, 3500, withHash},   // name is not needed
      {"", 3500, noHash},       // empty hash: only the group without SHA1
      {kSha, 3501, nullptr},    // size in thousands differs
      {"OTHER", 3500, nullptr}  // unknown hash
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the checks below see only the calls made by this request.
    hooks_.started.clear();
    const bool found = s.StartDownloadFromGroup("any name", c.hash, c.sizeKb, nullptr, 1);
    EXPECT_EQ(found, c.chosen != nullptr) << c.hash << " " << c.sizeKb;
    if (c.chosen != nullptr) {
      ASSERT_EQ(hooks_.started.size(), 1u);
      EXPECT_EQ(hooks_.started[0], c.chosen);
    } else {
      EXPECT_TRUE(hooks_.started.empty());
    }
  }
}

// Calls QueueHit directly because Feed would handle each hit at once and the queue would never
// hold two.
TEST_F(GnuSearchTest, HitsAreHandledOneAtATimeInArrivalOrder) {
  GnuSearch& s = MakeSearch(5, "*.*");
  s.QueueHit(Hit("127.0.0.1", 1, 1, {File("first.mp3", 1000)}), {});
  s.QueueHit(Hit("127.0.0.2", 1, 1, {File("second.mp3", 2000)}), {});
  EXPECT_EQ(s.QueuedHits(), 2u);
  EXPECT_TRUE(window_.Hits().empty());  // queued, not read yet
  s.ProcessHit();
  ASSERT_EQ(window_.Hits().size(), 1u);
  EXPECT_EQ(window_.Hits()[0].name, "first.mp3");
  s.ProcessHit();
  s.ProcessHit();  // empty queue: nothing
  ASSERT_EQ(window_.Hits().size(), 2u);
  EXPECT_EQ(window_.Hits()[1].name, "second.mp3");
  EXPECT_EQ(s.QueuedHits(), 0u);
}

TEST_F(GnuSearchTest, GroupNamesLoseDoubleSpacesAndSortByName) {
  GnuSearch& s = MakeSearch(5, "*.*");
  // The two "a.mp3" files differ in size (20 and 30), so they stay separate groups despite the
  // equal name.
  Feed(Hit("127.0.0.1", 1, 1, {File("b  song   x.mp3", 10), File("a.mp3", 20), File("a.mp3", 30)}));
  ASSERT_EQ(s.Groups().size(), 3u);
  // Each pair of spaces becomes one in a single pass, without looking again at the result: two
  // spaces shrink to one, but three shrink to two.
  EXPECT_EQ(s.Groups()[0]->name, "b song  x.mp3");
  std::vector<std::string> ordered;
  for (const ResultGroup* g : s.Ordered()) ordered.push_back(g->name);
  // Groups() keeps arrival order, with "b song  x.mp3" first; Ordered() puts it last, and equal
  // names both remain.
  EXPECT_EQ(ordered, (std::vector<std::string>{"a.mp3", "a.mp3", "b song  x.mp3"}));
}

// The line is tab-separated in the order name, size in thousands, speed, hash, address, port. The
// order differs from the one the fields are set in here, so the expected text is what fixes it.
TEST(SearchHitListTest, FormatsOneResultLine) {
  SearchHit hit;
  hit.name = "a b.mp3";
  hit.sizeKb = 3500;
  hit.speed = "320";
  hit.hash = kSha;
  hit.peerAddress = "127.0.0.5";
  hit.peerPort = "6346";
  EXPECT_EQ(SearchHitList::FormatLine(hit),
            std::string("a b.mp3\t3500\t320\t") + kSha + "\t127.0.0.5\t6346");
}

}  // namespace
}  // namespace mirelune
