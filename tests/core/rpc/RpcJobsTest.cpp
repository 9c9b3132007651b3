// Jobs of every kind as torrent-get shows them: status numbers, shares done, errors, hash
// strings, and the sizes of a torrent some of whose files are skipped.
#include <gtest/gtest.h>

#include "core/common/Base32.h"
#include "core/rpc/RpcJobs.h"

namespace mirelune::rpc {
namespace {

using nlohmann::json;

// Builds transfer rows by hand and checks the JSON that JobObject and the hash string that
// HashStringOf make of them, with no loop, network or real job involved. Row fills in what the
// cases share, id 7 and a total of 1000 bytes with nothing set as done, and each test then changes
// just the fields its case depends on. Details a row does not hold, such as a torrent's files and
// tracker tiers, reach JobObject as callbacks in JobFacts.
TransferRow Row(int kind, TransferRow::State state, std::string torrentState = {}) {
  TransferRow r;
  r.kind = kind;
  r.state = state;
  r.torrentState = std::move(torrentState);
  r.name = "job";
  r.job = 7;
  r.totalBytes = 1000;
  return r;
}

TEST(RpcJobs, StatusAndProgressOfEveryKind) {
  // The label what is printed when a check fails, and percent is a share from 0 to 1, not a number
  // up to 100.
  struct Case {
    const char* what;
    TransferRow row;
    int status;
    double percent;
    bool finished;
    int error;
  };
  TransferRow running = Row(TransferRow::kGnutella, TransferRow::State::kRunning);
  running.doneBytes = 250;
  // The copy keeps State::kRunning, so the paused flag alone must turn the status into kStopped,
  // while the share stays at 250 / 1000 = 0.25.
  TransferRow paused = running;
  paused.paused = true;
  TransferRow failed = Row(TransferRow::kWebLink, TransferRow::State::kFailed);
  // A failed web link carries its reason in hosts, whereas a failed torrent carries it in
  // torrentState.
  failed.hosts = "404 Not Found";
  TransferRow percentOnly = Row(TransferRow::kWebLink, TransferRow::State::kRunning);
  // With no byte total there is nothing to divide by, so the share has to come from the 50% in the
  // progress text, giving 0.5.
  percentOnly.totalBytes = 0;
  percentOnly.sizeKb = 10;
  percentOnly.progress = "5 kBytes(50%)";
  // The completed rows have no done bytes set, so their share of 1 follows from the state. Seeding
  // shows as kSeeding in either state, but only the completed row counts as finished.
  Case cases[] = {
      {"waiting", Row(TransferRow::kWebLink, TransferRow::State::kWaiting), kDownloadWait, 0, false,
       0},
      {"running", running, kDownloading, 0.25, false, 0},
      {"paused", paused, kStopped, 0.25, false, 0},
      {"failed", failed, kStopped, 0, false, 3},
      {"percent text", percentOnly, kDownloading, 0.5, false, 0},
      {"completed", Row(TransferRow::kGnutella, TransferRow::State::kCompleted), kStopped, 1, true,
       0},
      {"seeding", Row(TransferRow::kTorrent, TransferRow::State::kCompleted, "seeding"), kSeeding,
       1, true, 0},
      {"seeding run", Row(TransferRow::kTorrent, TransferRow::State::kRunning, "seeding"), kSeeding,
       0, false, 0},
      {"torrent failed",
       Row(TransferRow::kTorrent, TransferRow::State::kFailed, "failed: disk full"), kStopped, 0,
       false, 3},
  };
  for (const Case& c : cases) {
    const json o = JobObject(
        c.row, {}, {"status", "percentDone", "isFinished", "error", "errorString", "id", "eta"});
    EXPECT_EQ(o["status"], c.status) << c.what;
    EXPECT_DOUBLE_EQ(o["percentDone"].get<double>(), c.percent) << c.what;
    EXPECT_EQ(o["isFinished"], c.finished) << c.what;
    EXPECT_EQ(o["error"], c.error) << c.what;
    // An error number and an error text must come together: both present or both absent.
    EXPECT_EQ(o["error"] != 0, !o["errorString"].get<std::string>().empty()) << c.what;
    EXPECT_EQ(o["id"], 7);
  }
  EXPECT_EQ(JobObject(failed, {}, {"errorString"})["errorString"], "404 Not Found");
  // The "failed: " prefix only marks the state, so it is cut from the text shown.
  EXPECT_EQ(JobObject(Row(TransferRow::kTorrent, TransferRow::State::kFailed, "failed: disk full"),
                      {}, {"errorString"})["errorString"],
            "disk full");
  EXPECT_TRUE(FieldKeysAreDistinct());
  // Unknown names are left out, not answered with null.
  EXPECT_FALSE(JobObject(running, {}, {"noSuchField"}).contains("noSuchField"));
}

TEST(RpcJobs, HashStringsAreStableAndDistinct) {
  TransferRow torrent = Row(TransferRow::kTorrent, TransferRow::State::kRunning);
  torrent.infoHash = std::string(40, 'a');
  EXPECT_EQ(HashStringOf(torrent), std::string(40, 'a'));

  TransferRow gnutella = Row(TransferRow::kGnutella, TransferRow::State::kRunning);
  // Twenty bytes of 0x11 become 40 hex digits, all 1, so the Base32 digest must be decoded and
  // written again as hex.
  const std::string digest(20, '\x11');
  gnutella.hash = "urn:sha1:" + Base32Encode(digest);
  EXPECT_EQ(HashStringOf(gnutella), "1111111111111111111111111111111111111111");

  TransferRow web = Row(TransferRow::kWebLink, TransferRow::State::kRunning);
  web.url = "http://127.0.0.1/a.bin";
  // Only the url differs between the two rows, so it must feed the hash string.
  TransferRow other = web;
  other.url = "http://127.0.0.1/b.bin";
  EXPECT_EQ(HashStringOf(web).size(), 40u);
  EXPECT_EQ(HashStringOf(web), HashStringOf(web));
  EXPECT_NE(HashStringOf(web), HashStringOf(other));
  TransferRow unknown = Row(TransferRow::kGnutella, TransferRow::State::kWaiting);
  // A hash that cannot be decoded must still give a string of the full 40 characters.
  unknown.hash = "not base32!";
  EXPECT_EQ(HashStringOf(unknown).size(), 40u);
}

TEST(RpcJobs, SkippedFilesLeaveTheSizeWhenDone) {
  TransferRow row = Row(TransferRow::kTorrent, TransferRow::State::kRunning);
  // The row counts both files: 100 + 200 bytes in total and 100 + 50 done.
  row.totalBytes = 300;
  row.doneBytes = 150;
  JobFacts facts;
  facts.files = [] {
    return std::vector<TorrentFileInfo>{{"a/one", 100, true, 100}, {"a/two", 200, false, 50}};
  };
  facts.trackerTiers = [] {
    return std::vector<std::vector<std::string>>{{"http://127.0.0.1:1/a"}, {"udp://127.0.0.1:2"}};
  };
  const json o = JobObject(row, facts,
                           {"totalSize", "sizeWhenDone", "leftUntilDone", "files", "wanted",
                            "fileStats", "trackers", "trackerStats"});
  EXPECT_EQ(o["totalSize"], 300);
  // Only the wanted a/one counts here. Its 100 bytes are all there, so nothing is left, although
  // the row has just 150 of 300.
  EXPECT_EQ(o["sizeWhenDone"], 100);
  EXPECT_EQ(o["leftUntilDone"], 0);
  // This list holds the numbers 1 and 0, while fileStats gives the same choice as true or false.
  EXPECT_EQ(o["wanted"], json({1, 0}));
  EXPECT_EQ(o["files"][1]["name"], "a/two");
  EXPECT_EQ(o["files"][1]["bytesCompleted"], 50);
  EXPECT_EQ(o["fileStats"][1]["wanted"], false);
  ASSERT_EQ(o["trackers"].size(), 2u);
  EXPECT_EQ(o["trackers"][1]["tier"], 1);
  // The host keeps the scheme but loses the port and path.
  EXPECT_EQ(o["trackerStats"][0]["host"], "http://127.0.0.1");

  // A job that is not a torrent shows its one file.
  TransferRow web = Row(TransferRow::kWebLink, TransferRow::State::kRunning);
  web.name = "clip.bin";
  web.doneBytes = 10;
  const json w = JobObject(web, {}, {"files", "sizeWhenDone"});
  ASSERT_EQ(w["files"].size(), 1u);
  EXPECT_EQ(w["files"][0]["name"], "clip.bin");
  EXPECT_EQ(w["sizeWhenDone"], 1000);
}

}  // namespace
}  // namespace mirelune::rpc
