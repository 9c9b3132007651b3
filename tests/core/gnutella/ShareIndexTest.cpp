// The share index over real directories: scanning, stable indexes, hashing, answering queries
// with the reply cap and the hit split, browse, hash queries, alternate locations and
// "GnuHashes.ini", and what bad input does to them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/common/Base32.h"
#include "core/common/FileUtil.h"
#include "core/common/Sha1.h"
#include "core/gnutella/share/FileHasher.h"
#include "core/gnutella/share/HashStore.h"
#include "core/gnutella/share/ShareResponder.h"
#include "core/gnutella/share/ShareWatch.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/Ggep.h"
#include "core/common/Base32.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace mirelune {
namespace {

namespace fs = std::filesystem;

// Each test writes real files under a temporary directory, points a SharedFileIndex at them and
// checks what reaches a RecordingResponder, whose result sets ReadResults splits back into fields.
// Tests that need no hashes call Rescan and AnswerQuery on their own thread; the others call Start
// and wait for the background work to scan and hash. State passes from one index to the next
// through "GnuHashes.ini" in the base directory, so a test lets the first index go out of scope
// before it reads that file or starts another. FileHasher, HashStore and ShareWatch are also
// driven alone, without an index.
struct SentHit {
  int count = 0;
  std::string resultSet;
};

// Stands in for the network side and keeps the hits it is given. The lock and the atomic counter
// are there because a started index works on a thread of its own while the test reads.
class RecordingResponder : public ShareResponder {
 public:
  bool SendQueryHit(const QueryJob&, std::string_view resultSet, int count) override {
    std::lock_guard<std::mutex> lock(m);
    // The result set arrives as a view, so its bytes are copied before the call returns.
    hits.push_back({count, std::string(resultSet)});
    return true;
  }
  void ForwardQuery(const QueryJob&, const std::vector<uint64_t>&) override {}
  void RoutingTableChanged() override { ++tableChanges; }
  // Swaps the list out, so each check sees only the hits sent since the previous Take.
  std::vector<SentHit> Take() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<SentHit> out;
    out.swap(hits);
    return out;
  }
  std::mutex m;
  std::vector<SentHit> hits;
  std::atomic<int> tableChanges{0};
};

// One result of a hit, its fields in the order they have on the wire.
struct Result {
  uint32_t index;
  uint32_t size;
  std::string name;
  std::string extension;
};

// Splits a result set into its results: 4 bytes of index, 4 of size, then the name and the
// extension, each ended by a NUL. For the name "xy.5" with no extension that is 8 + 4 + 1 + 0 + 1
// = 14 bytes. Expects whole results, with both NULs present.
std::vector<Result> ReadResults(const std::string& set) {
  std::vector<Result> out;
  size_t at = 0;
  while (at + 8 <= set.size()) {
    Result r;
    // Copied bytewise since a result can start at any offset. The fields are little-endian on the
    // wire, so this reads them correctly on a little-endian machine.
    std::memcpy(&r.index, set.data() + at, 4);
    std::memcpy(&r.size, set.data() + at + 4, 4);
    const size_t nameEnd = set.find('\0', at + 8);
    const size_t extEnd = set.find('\0', nameEnd + 1);
    r.name = set.substr(at + 8, nameEnd - at - 8);
    r.extension = set.substr(nameEnd + 1, extEnd - nameEnd - 1);
    out.push_back(r);
    at = extEnd + 1;
  }
  return out;
}

// The default of two hops matters: a query from one hop away counts as coming from a neighbour,
// which the browse case sets explicitly.
QueryJob Query(std::string text, std::vector<std::string> extensions = {}, uint8_t hops = 2) {
  QueryJob job;
  job.text = std::move(text);
  job.extensions = std::move(extensions);
  job.hops = hops;
  job.source = 7;
  return job;
}

class ShareIndexTest : public ::testing::Test {
 protected:
  // The base directory lies beside the shared one, so the files the index saves there do not turn
  // up as shared files.
  void SetUp() override {
    fs::create_directories(music_);
    fs::create_directories(base_);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // test goes on.
  void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // The directory list is guarded by the index's own lock. Adding to it scans nothing; the tests
  // call this before Rescan or Start.
  void Share(SharedFileIndex& index, const fs::path& dir, bool recursive) {
    std::lock_guard<std::mutex> lock(index.ShareLock());
    index.Directories().push_back({dir.string(), recursive});
  }
  std::string Base() const { return base_.string() + "/"; }
  // Requires a total above zero, because before the first scan 0 of 0 files would already look
  // finished.
  bool WaitHashed(SharedFileIndex& index) {
    return test::WaitFor([&] {
      auto [hashed, total] = index.HashedCounts();
      return total > 0 && hashed == total;
    });
  }
  // Returns 0 when no file has that name, so the tests check for a nonzero index before relying on
  // one.
  uint32_t IndexOf(SharedFileIndex& index, const std::string& name) {
    for (const SharedFileInfo& f : index.Files())
      if (f.name == name) return f.index;
    return 0;
  }

  test::TempDir root_{"share"};
  fs::path music_ = root_.path() / "music";
  fs::path base_ = root_.path() / "base";
  // Owned by the fixture, so it outlives the indexes the tests create locally and point at it.
  RecordingResponder responder_;
};

TEST_F(ShareIndexTest, ReplyCapAndHitSplit) {
  // Short names: 255 results stay within 4096 bytes.
  for (int i = 0; i < 300; ++i) Write(music_ / ("xy." + std::to_string(i)), "x");
  SharedFileIndex index;
  index.SetResponder(&responder_);
  Share(index, music_, false);
  // The index is never started, so nothing is hashed and the extensions stay empty. The longest
  // result, "xy.299", takes 8 + 6 + 2 = 16 bytes, and 255 of them make 4080.
  index.Rescan();
  ASSERT_EQ(index.FileCount(), 300u);

  // A cap of 0 means no cap. The 300 matches then split at 255, the most a one-byte result count
  // can hold, leaving 45 for a second hit.
  const struct {
    int maxReplies;
    std::vector<int> counts;
  } cases[] = {{64, {64}}, {0, {255, 45}}, {10, {10}}};
  for (const auto& c : cases) {
    index.SetOptions(false, c.maxReplies);
    // Upper case on purpose: the names are in lower case and must match all the same.
    index.AnswerQuery(Query("XY"));
    std::vector<int> counts;
    for (const SentHit& h : responder_.Take()) {
      counts.push_back(h.count);
      // The announced count must agree with the results actually present in the bytes.
      EXPECT_EQ(ReadResults(h.resultSet).size(), static_cast<size_t>(h.count));
    }
    EXPECT_EQ(counts, c.counts) << c.maxReplies;
  }

  // Long names close a hit once its results pass 4096 bytes.
  SharedFileIndex longNames;
  longNames.SetResponder(&responder_);
  longNames.SetOptions(false, 0);
  const fs::path longDir = root_.path() / "long";
  // Each name has 206 or 207 characters, so a result takes 216 or 217 bytes. Eighteen stay below
  // 4096 and the nineteenth passes it, which puts the 40 files into several hits.
  for (int i = 0; i < 40; ++i)
    Write(longDir / ("tune " + std::string(200, 'a' + i % 26) + std::to_string(i)), "y");
  Share(longNames, longDir, false);
  longNames.Rescan();
  longNames.AnswerQuery(Query("tune"));
  const std::vector<SentHit> hits = responder_.Take();
  ASSERT_GE(hits.size(), 2u);
  int total = 0;
  for (const SentHit& h : hits) {
    total += h.count;
    const std::vector<Result> results = ReadResults(h.resultSet);
    // Size of the final result: 8 fixed bytes, the name and two NULs, the extension being empty.
    // Taking it off shows that the hit was still within the bound before that result was added.
    const size_t last = 8 + results.back().name.size() + 2;
    EXPECT_LE(h.resultSet.size() - last, 4096u);  // only the last result passes the bound
  }
  // No result is lost or sent twice where one hit ends and the next begins.
  EXPECT_EQ(total, 40);
}

TEST_F(ShareIndexTest, BrowseHashQueriesAndSubdirectoryNames) {
  // Two files of the same name, so the results can be told apart only by the subdirectory in front
  // of it.
  Write(music_ / "rock" / "The Song.mp3", "rock song");
  Write(music_ / "jazz" / "The Song.mp3", "jazz song");
  // The directory name is spelled the way the index skips it; correcting it here would make this a
  // fourth shared file that also matches "song".
  Write(music_ / "TempDirctory" / "partial song.mp3", "skipped");
  Write(music_ / "other.txt", "other");
  SharedFileIndex index;
  index.SetResponder(&responder_);
  index.SetOptions(true, 64);
  Share(index, music_, true);
  index.Start(Base());
  // The checks below need the SHA-1 of the files, so the test waits for hashing and not just for
  // the scan.
  ASSERT_TRUE(WaitHashed(index));
  ASSERT_EQ(index.FileCount(), 3u);

  index.AnswerQuery(Query("song"));
  std::vector<SentHit> hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  std::vector<std::string> names;
  for (const Result& r : ReadResults(hits[0].resultSet)) names.push_back(r.name);
  // The scan order of directories is not fixed, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"jazz/The Song.mp3", "rock/The Song.mp3"}));
  // Every word has to match, and the subdirectory counts as part of the name: "rock" is found in
  // the path and leaves one of the two songs.
  index.AnswerQuery(Query("rock song"));
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].count, 1);

  // Browse: four spaces from a neighbour lists everything; two hops away it finds nothing.
  index.SetOptions(true, 1);
  // The cap was just set to 1, yet all three files come back: browsing is not held to it.
  index.AnswerQuery(Query("    ", {}, 1));
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].count, 3);
  index.AnswerQuery(Query("    ", {}, 2));
  EXPECT_TRUE(responder_.Take().empty());

  // A hash query in lower case finds the file and the answer carries its URN.
  index.SetOptions(true, 64);
  std::string sha1;
  for (const SharedFileInfo& f : index.Files())
    if (f.name == "other.txt") sha1 = f.sha1;
  // A SHA-1 has 160 bits, and Base32 puts 5 in a character, which makes 32.
  ASSERT_EQ(sha1.size(), 32u);
  std::string lower = sha1;
  // Goes through unsigned char because tolower is undefined for negative values other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  index.AnswerQuery(Query("", {"urn:sha1:" + lower}));
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  const std::vector<Result> results = ReadResults(hits[0].resultSet);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "other.txt");
  EXPECT_EQ(results[0].extension, "urn:sha1:" + sha1);
  EXPECT_EQ(index.FindIndexBySha1(sha1), static_cast<long>(results[0].index));
  // The query path above accepted the lower-case hash; this lookup does not, so a caller has to
  // pass the upper-case form.
  EXPECT_EQ(index.FindIndexBySha1(lower), -1);  // exact comparison
  // Every result of a hashed file names its hash once, asked for or not: in GGEP "H" for a query
  // that reads it (flag 0x0800), else as urn text; one that names the file only by a GGEP "H"
  // finds it.
  index.AnswerQuery(Query("other"));
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(ReadResults(hits[0].resultSet)[0].extension, "urn:sha1:" + sha1);
  QueryJob modern = Query("other");
  modern.wantsGgepHashes = true;
  index.AnswerQuery(modern);
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  const std::string extension = ReadResults(hits[0].resultSet)[0].extension;
  // Separates the plain texts from the GGEP block. The texts must be empty, or the hash would be
  // sent twice.
  const ExtensionArea area = SplitExtensionArea(
      reinterpret_cast<const uint8_t*>(extension.data()), extension.size());
  EXPECT_TRUE(area.texts.empty()) << area.texts.front();
  ASSERT_TRUE(area.ggep);
  ASSERT_NE(area.ggep->Find("H"), nullptr);
  const auto raw = ReadGgepSha1(area.ggep->Find("H")->data);
  ASSERT_TRUE(raw);
  // GGEP carries the digest as raw bytes, so it is encoded to Base32 again for the comparison.
  EXPECT_EQ(Base32Encode(raw->data(), raw->size()), sha1);
  QueryJob byGgep = Query("");
  byGgep.ggepSha1 = sha1;
  index.AnswerQuery(byGgep);
  hits = responder_.Take();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(ReadResults(hits[0].resultSet)[0].name, "other.txt");
  // Malformed hash extensions (wrong length) make an ordinary keyword query with no words.
  index.AnswerQuery(Query("", {"urn:sha1:" + lower + "x"}));
  EXPECT_TRUE(responder_.Take().empty());

  UploadFile file;
  // On success the file comes with an open descriptor that the caller has to close, as done below;
  // an index that does not exist gives false.
  ASSERT_TRUE(index.OpenForUpload(results[0].index, file));
  EXPECT_EQ(file.name, "other.txt");
  EXPECT_EQ(file.sha1, sha1);
  EXPECT_FALSE(index.OpenForUpload(999999, file));
  ::close(file.fd);
  index.Stop();
}

TEST_F(ShareIndexTest, IndexesStayAcrossRestartsAndChangeWithNameOrTime) {
  Write(music_ / "a.mp3", "aaa");
  Write(music_ / "b.mp3", "bbb");
  // Kept outside the block so the second index can be compared with what the first one assigned.
  uint32_t a = 0, b = 0;
  std::string shaB;
  {
    SharedFileIndex index;
    Share(index, music_, false);
    index.Start(Base());
    ASSERT_TRUE(WaitHashed(index));
    a = IndexOf(index, "a.mp3");
    b = IndexOf(index, "b.mp3");
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
  }
  ASSERT_TRUE(fs::exists(base_ / "GnuHashes.ini"));
  // A rename leaves content and modification time as they were, so the name alone is what changes
  // the index.
  fs::rename(music_ / "a.mp3", music_ / "renamed.mp3");
  // A new modification time: a new index and a new hash.
  Write(music_ / "b.mp3", "changed");
  // Set explicitly, since a rewrite shortly after the first could leave the same time stamp and
  // hide the change.
  const struct utimbuf times { 1000000000, 1000000000 };
  ASSERT_EQ(::utime((music_ / "b.mp3").c_str(), &times), 0);

  SharedFileIndex index;
  index.SetResponder(&responder_);
  Share(index, music_, false);
  index.Start(Base());
  ASSERT_TRUE(WaitHashed(index));
  const uint32_t renamed = IndexOf(index, "renamed.mp3");
  const uint32_t b2 = IndexOf(index, "b.mp3");
  EXPECT_NE(renamed, 0u);
  // The renamed file counts as new and does not inherit the index of its old name.
  EXPECT_NE(renamed, a);
  EXPECT_NE(b2, b);
  EXPECT_NE(renamed, b2);

  // The watch sees a new file and the worker rescans by itself; old indexes stay.
  const uint64_t rescans = index.Rescans();
  // The rescan count was read before this write, so the rescan it causes cannot be missed.
  Write(music_ / "c.mp3", "ccc");
  // Waits for the file count as well, because a rescan that began before the write could raise the
  // counter without having seen the new file.
  ASSERT_TRUE(test::WaitFor([&] { return index.Rescans() > rescans && index.FileCount() == 3; }));
  EXPECT_EQ(IndexOf(index, "renamed.mp3"), renamed);
  EXPECT_EQ(IndexOf(index, "b.mp3"), b2);
  EXPECT_GT(responder_.tableChanges.load(), 0);
  index.Stop();
}

TEST_F(ShareIndexTest, AltLocationsSurviveTheHashFileAndKeepFifteen) {
  Write(music_ / "tune.mp3", "tune");
  std::string sha1;
  {
    SharedFileIndex index;
    Share(index, music_, false);
    index.Start(Base());
    ASSERT_TRUE(WaitHashed(index));
    sha1 = index.Files()[0].sha1;
    std::string header;
    // Sixteen good locations, one more than is kept, joined with folded header lines.
    for (int i = 1; i <= 16; ++i)
      header += "http://10.0.0." + std::to_string(i) + ":6346/get/" + std::to_string(i) +
                "/tune%20copy.mp3 2020-01-02T03:04Z,\r\n\t";
    // Three entries that must be dropped without harming the good ones: index 0, no URL at all,
    // and an empty host.
    header += "http://10.0.0.99:6346/get/0/no-index.mp3, garbage, http://:1/get/5/x";
    index.AddAltLocations(header, sha1);
    // The repeat carries no date. It must neither push another location out nor replace the held
    // one, whose date is checked in the saved file below.
    index.AddAltLocations("http://10.0.0.16:6346/get/16/tune%20copy.mp3", sha1);  // held already
    // The second argument is the address of the host being answered, which is not told about
    // itself.
    const std::string lines = index.AltLocationHeaders(sha1, "10.0.0.9");
    EXPECT_NE(lines.find("Alt-Location: http://10.0.0."), std::string::npos);
    EXPECT_EQ(lines.find("10.0.0.9:"), std::string::npos);
    EXPECT_EQ(index.AltLocationHeaders("NOSUCHHASH", "1.2.3.4"), "");
  }
  const std::string text = ReadFile(base_ / "GnuHashes.ini").value_or("");
  EXPECT_EQ(text.find("10.0.0.1:"), std::string::npos);  // the first one was pushed out
  EXPECT_NE(text.find("Alt-Loc: http://10.0.0.16:6346/get/16/tune%20copy.mp3 2020-01-02T03:04Z"),
            std::string::npos);
  EXPECT_EQ(text.find("no-index"), std::string::npos);

  HashStore store;
  store.Parse(text, std::time(nullptr));
  ASSERT_EQ(store.Size(), 1u);
  EXPECT_EQ(store.Entries()[0].sha1, sha1);
  EXPECT_EQ(store.Entries()[0].altLocations.size(), 15u);
  // Writing the parsed entry again gives the same bytes, so a load and a save change nothing in a
  // whole file.
  EXPECT_EQ(HashStore::Serialize({&store.Entries()[0]}), text);
}

TEST_F(ShareIndexTest, DamagedHashFilesLoadWhatIsWhole) {
  // An entry is a path, an index, a time, a Base32 hash or UNHASHED, then optional Alt-Loc lines,
  // and closes with END.
  const std::string good1 = "/m/a.mp3\r\n3\r\n2020 01 01 00 00 00\r\nUNHASHED\r\nEND\r\n";
  const std::string good2 =
      "/m/b.mp3\r\n9\r\n2020 01 01 00 00 00\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ234567\r\n"
      "Alt-Loc: http://1.2.3.4:5/get/6/b.mp3 2020-01-01T00:00Z\r\nEND\r\n";
  // Pairs each text with the number of entries that must still load. After a bad entry, reading
  // picks up again behind its END line, so the entry that follows is kept: good, bad, good gives
  // 2.
  const struct {
    std::string text;
    size_t entries;
  } cases[] = {
      {good1 + good2, 2},
      {good1 + good2.substr(0, good2.size() / 2), 1},                           // truncated
      {good1 + "/m/x\r\nnot a number\r\nt\r\nUNHASHED\r\nEND\r\n" + good2, 2},  // bad index
      {"garbage\r\n\r\n\xff\xfe\r\nEND\r\n" + good2, 1},
      {good1 + "/m/c\r\n4\r\nt\r\nBADHASH\r\nEND\r\n", 1},
      {std::string(1000, '\n'), 0},
      {std::string("\0\0\0", 3), 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    HashStore store;
    // The result tells whether the whole text was in order, and an empty text is. False does not
    // mean that nothing was loaded.
    EXPECT_EQ(store.Parse(c.text, std::time(nullptr)), c.text == good1 + good2 || c.text.empty())
        << c.text;
    EXPECT_EQ(store.Size(), c.entries) << c.text;
  }

  // A damaged file is kept aside before the save replaces it; a whole one is not.
  const std::string damaged = good1 + "/m/c\r\n4\r\n" + good2.substr(0, 30);
  // Must be in place before Start, which loads the file from the base directory.
  ASSERT_TRUE(WriteFileAtomic(base_ / "GnuHashes.ini", damaged));
  Write(music_ / "a.mp3", "a");
  {
    SharedFileIndex index;
    Share(index, music_, false);
    index.Start(Base());
    ASSERT_TRUE(test::WaitFor([&] { return index.Rescans() > 0; }));
  }
  // The copy holds the damaged bytes unchanged, including the part that could not be read.
  EXPECT_EQ(ReadFile(base_ / "GnuHashes.ini.damaged"), damaged);
  HashStore saved;
  EXPECT_TRUE(saved.Parse(ReadFile(base_ / "GnuHashes.ini").value_or(""), std::time(nullptr)));
  EXPECT_EQ(saved.Size(), 1u);
}

TEST_F(ShareIndexTest, AFloodOfJobsKeepsTheNewest) {
  SharedFileIndex index;
  // The index is not started, so nothing takes jobs out. 1500 is more than the queue may hold, and
  // the count stops at its limit.
  for (int i = 0; i < 1500; ++i) index.QueueQuery(Query("q" + std::to_string(i)));
  EXPECT_EQ(index.WaitingJobs(), SharedFileIndex::kMaxWaitingJobs);
}

// Hands its tasks to the hasher from the front, one per call, and notes the results in the order
// they are reported. The hasher calls it from its own thread, hence the lock around both lists.
class ListSource : public FileHasher::Source {
 public:
  std::optional<HashTask> NextHashTask() override {
    std::lock_guard<std::mutex> lock(m);
    // An empty optional tells the hasher that there is no work for now.
    if (tasks.empty()) return std::nullopt;
    HashTask t = tasks.front();
    tasks.erase(tasks.begin());
    return t;
  }
  void RecordHash(const HashTask& task, const std::string& sha1) override {
    std::lock_guard<std::mutex> lock(m);
    results.emplace_back(task.path, sha1);
  }
  std::mutex m;
  std::vector<HashTask> tasks;
  std::vector<std::pair<std::string, std::string>> results;
};

TEST_F(ShareIndexTest, HasherRecordsNothingForVanishedOrChangedFiles) {
  // Two full blocks and 17 bytes, so the file takes three reads with a short last one.
  const std::string big((FileHasher::kBlockSize * 2) + 17, 'z');
  Write(music_ / "big", big);
  Write(music_ / "grown", "12345");
  ListSource source;
  // Each task is an index, a path and the size seen by the scan. The list is filled before the
  // hasher starts, so no lock is needed yet.
  source.tasks = {{1, (music_ / "gone").string(), 3},
                  {2, (music_ / "big").string(), big.size()},
                  {3, (music_ / "grown").string(), 2},  // changed since the scan
                  {4, music_.string(), 0}};             // a directory cannot be read
  FileHasher hasher(source);
  hasher.Start();
  hasher.Wake();
  // All four tasks must report back. A file that cannot be hashed is recorded with an empty hash,
  // and so does not hold up the tasks behind it.
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard<std::mutex> lock(source.m);
    return source.results.size() == 4;
  }));
  EXPECT_EQ(source.results[0].second, "");
  // Read across three blocks, the digest equals the one-shot digest of the bytes.
  Sha1 sha;
  sha.Update(big);
  const Sha1Digest d = sha.Final();
  EXPECT_EQ(source.results[1].second, Base32Encode(d.data(), d.size()));
  // The task says 2 bytes and the file has 5, so its digest would not belong to the file that was
  // scanned.
  EXPECT_EQ(source.results[2].second, "");
  EXPECT_EQ(source.results[3].second, "");
}

// Renewing the watches after a rescan must not swallow a change made while the rescan ran: a
// file listed half written would otherwise stay in the index as it was seen, never hashed.
TEST(ShareWatchTest, ChangesBeforeAndAfterRenewingTheWatchesAreReported) {
  test::TempDir dir;
  ShareWatch watch;
  ASSERT_GE(watch.Fd(), 0);
  const std::vector<std::pair<std::string, bool>> shared = {{dir.path().string(), false}};
  // The first call has no earlier watch to report from, so files already there are not taken for
  // changes.
  EXPECT_FALSE(watch.Watch(shared).share);

  std::ofstream(dir / "late arrival.mp3") << "late";  // written during a rescan
  // Watch itself collects what the old watches had seen before it replaces them, and returns it.
  EXPECT_TRUE(watch.Watch(shared).share);
  // A change is reported once; the renewal above has used this one up.
  EXPECT_FALSE(watch.Read().share);
  std::ofstream(dir / "later.mp3") << "later";  // the renewed watch still sees changes
  EXPECT_TRUE(watch.Read().share);

  EXPECT_FALSE(watch.Watch({}).share);  // no longer shared: no longer watched
  std::ofstream(dir / "unwatched.mp3") << "x";
  EXPECT_FALSE(watch.Read().share);
}

}  // namespace
}  // namespace mirelune
