// A recording P2P side and a Transfers list on a loop of the test's own, shared by the
// Transfers list's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Sha1.h"
#include "core/net/DiskWorker.h"
#include "core/net/EventLoop.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/TransferJobList.h"
#include "support/TempDir.h"

namespace mirelune::transfers_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 40 hex digits standing for the info hash of a torrent of this name.
inline std::string Sha1Hex(const std::string& name) {
  // A digest is 20 bytes, so the hex text has 40 digits. The same name gives the same hash each
  // time, which lets a test work out the hash it expects.
  const Sha1Digest digest = Sha1Of(name);
  return ToHex(digest.data(), digest.size());
}

// Stands in for the P2P side without any network. Commands append a line of text to calls, while
// lookups answer from the maps and flags below, which a test fills before the list asks. A job
// missing from a map gets nullopt or an empty string, depending on the method.
class RecordingController : public TransferController {
 public:
  bool PrepareDownload(const std::string& name, const std::string&, uint32_t, int job) override {
    calls.push_back("prepare " + name + " " + std::to_string(job));
    return true;
  }
  bool StartDownload(MessageTarget*, const std::string& name, const std::string&, uint32_t,
                     int job) override {
    calls.push_back("start " + name + " " + std::to_string(job));
    // The call is recorded before the result is given, so calls and started also hold starts that
    // were refused because startSucceeds is false.
    started.push_back(job);
    return startSucceeds;
  }
  std::optional<std::string> FinishedFileOf(int job) override {
    auto it = finished.find(job);
    if (it == finished.end()) return std::nullopt;
    return it->second;
  }
  std::string PartialPathOf(int job) override {
    auto it = partials.find(job);
    return it == partials.end() ? std::string() : it->second;
  }
  bool PauseDownload(int job) override { return Record("pause", job); }
  bool CancelDownload(int job) override { return Record("cancel", job); }
  bool DeleteDownloadFiles(const std::string& name, const std::string&, uint32_t) override {
    calls.push_back("delete files " + name);
    return true;
  }
  bool ReSearchDownload(int job) override { return Record("research", job); }
  int ConnectedNodeCount() override { return nodes; }
  OpenedTorrent OpenTorrent(const std::string& file) override {
    calls.push_back("open " + file);
    OpenedTorrent t;
    // The search covers the whole path, so "bad" in a folder name also makes the torrent refused.
    t.accepted = file.find("bad") == std::string::npos;
    t.name = fs::path(file).stem().string();
    t.sizeKb = 7;
    // The hash depends on the file's stem alone: "a/song.torrent" and "b/song.torrent" both get
    // the name "song" and the same info hash, which makes them duplicates by hash.
    t.infoHash = Sha1Hex(t.name);
    return t;
  }
  bool ResumeTorrent(const TorrentKey& key, MessageTarget*) override {
    // The job number is part of this line, while the stop and remove lines carry the name alone.
    // Strings passed to Called must follow that difference.
    calls.push_back("resume torrent " + key.name + " " + std::to_string(key.job));
    return true;
  }
  bool StopTorrent(const TorrentKey& key) override {
    calls.push_back("stop torrent " + key.name);
    return true;
  }
  bool RemoveTorrent(const TorrentKey& key) override {
    calls.push_back("remove torrent " + key.name);
    return true;
  }
  std::vector<HostRecord> GetTransferHosts(int) override { return {}; }
  ProxyConfig WebProxy() override { return {}; }
  std::optional<TorrentFigures> TorrentFiguresOf(int job) override {
    auto it = figures.find(job);
    if (it == figures.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TransferBytes> BytesOf(int job) override {
    auto it = bytes.find(job);
    if (it == bytes.end()) return std::nullopt;
    return it->second;
  }

  std::string FinishedTorrentPath(int job) override {
    auto it = finishedTorrents.find(job);
    return it == finishedTorrents.end() ? std::string() : it->second;
  }
  void UseJobNumbers(std::function<int()> next) override { jobNumbers = std::move(next); }
  // One handler is kept, so a later subscription replaces the earlier one. The loop is ignored:
  // Report calls the handler directly, on the thread of the test.
  void SubscribeJobs(EventLoop&, JobEvents e) override { events = std::move(e); }
  // What the P2P side would say of a running job.
  void Report(TransferJobEvent::Kind kind, int job, const std::string& text = {}) {
    // A failed assertion returns from Report before the empty handler is called. It leaves only
    // this method, and the test body goes on after it.
    ASSERT_TRUE(events);
    events({kind, job, text});
  }

  // Record("pause", 3) adds "pause 3". The result is true for any job, known or not.
  bool Record(const char* what, int job) {
    calls.push_back(std::string(what) + " " + std::to_string(job));
    return true;
  }
  // Compares whole entries, so "pause 1" does not match "pause 12".
  bool Called(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  std::vector<std::string> calls;
  // Job numbers in the order of the start calls. A job started again appears again, so tests can
  // count its starts.
  std::vector<int> started;
  std::map<int, std::string> finished;
  std::map<int, std::string> partials;
  bool startSucceeds = true;
  int nodes = 0;
  std::map<int, TorrentFigures> figures;
  std::map<int, TransferBytes> bytes;
  std::map<int, std::string> finishedTorrents;
  std::function<int()> jobNumbers;
  JobEvents events;
  DiskWorker* disk = nullptr;
  DiskWorker* Disk() override { return disk; }
};

// Owns what a list needs around it: the folders, the loop and the recording controller. Lists made
// one after another in the same test share all of these, which is how a restart is played out.
class TransferJobListTest : public ::testing::Test {
 protected:
  TransferJobListTest() {
    fs::create_directories(Temp());
    fs::create_directories(Library());
  }

  fs::path Temp() const { return dir_.path() / "tmp"; }
  fs::path Library() const { return dir_.path() / "library"; }

  static TransferTiming ShortTiming() {
    // Only idle and poll are shortened, so that timed steps come round within a short test. The
    // other fields keep their defaults.
    TransferTiming timing;
    timing.idle = 40ms;
    timing.poll = 20ms;
    return timing;
  }

  std::unique_ptr<TransferJobList> MakeList(int threads = 5,
                                            TransferTiming timing = ShortTiming()) {
    // The list is given the address of controller_, and its opener captures this, so the list must
    // be gone before the fixture is. A local unique_ptr in the test body takes care of that.
    auto list = std::make_unique<TransferJobList>(
        loop_, &controller_, TransferPaths{Temp(), Library()}, threads, timing);
    list->SetOpener([this](const std::string& name) { opened_.push_back(name); });
    return list;
  }

  static SearchHit Hit(int kind, const std::string& name, const std::string& location = {},
                       const std::string& hash = {}) {
    SearchHit hit;
    hit.kind = kind;
    hit.name = name;
    hit.location = location;
    hit.hash = hash;
    hit.sizeKb = 12;
    return hit;
  }

  // Runs the window thread's loop until pred holds (false after the time-out).
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the loop runs, so one that already holds returns true without
    // handling any event. The time limit is looked at only between two runs of the loop.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.RunOnce(10ms);
    }
    return true;
  }
  void PumpFor(std::chrono::milliseconds d) {
    // There is no condition to wait for. It suits checks that something does not happen, where the
    // loop must get its chance to do it.
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) loop_.RunOnce(5ms);
  }

  // Declared first and so destroyed last: the folder object outlives the loop and the controller.
  test::TempDir dir_{"jobs"};
  EventLoop loop_;
  RecordingController controller_;
  std::vector<std::string> opened_;
};

}  // namespace mirelune::transfers_test
