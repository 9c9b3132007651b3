// The controller's Gnutella downloads: made from a search's result group or read back from their
// state files, ticked once a second, given the hits of their re-searches and the connections
// their hosts open after a push, removed by the user. Window thread only; the list is guarded by
// its lock where other threads count it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/HostRecord.h"
#include "core/gtransfer/DownloadShell.h"
#include "core/search/SearchDownloadHooks.h"

namespace mirelune {

class CGnuDoc;
class IncomingConnection;

// "GIV <index>:<32 hex servent id>/<name>\n\n" as a host sends it after our push.
struct GivLine {
  uint32_t fileIndex = 0;
  Guid servent{};
  std::string lowerName;
};
std::optional<GivLine> ParseGiv(const std::string& text);

class GnutellaDownloads : public SearchDownloadHooks {
 public:
  explicit GnutellaDownloads(CGnuDoc& doc);
  ~GnutellaDownloads() override;

  // A chosen result group becomes a download reporting to window under job (a download of the
  // same file takes the group's hosts instead).
  void StartDownload(ResultGroup& group, MessageTarget* window, int job) override;
  void HostFound(const ResultGroup& group, const DownloadHost& host) override;
  // The same, giving the job number (the next free one when `job` is negative), or -1.
  int Start(const ResultGroup& group, MessageTarget* window, int job);
  // A download read back from its state file and started; its job number (the next free one
  // when `job` is negative), or -1 when there is none or it runs already. With `sha1` set only
  // a state file of that hash is used.
  int Resume(const std::string& name, MessageTarget* window, int job, const std::string& sha1 = {});
  // The group's file recorded in a state file (its hosts included) without starting it, so that
  // a later Resume finds it. False when no download could be made of it.
  bool Prepare(const ResultGroup& group);
  // The download stops and leaves the list with its state file written: Resume continues it.
  bool Pause(int job);
  // The download leaves the list and its partial, chunk and state files are deleted.
  bool Cancel(int job);
  // The same for a download that is not in the list, found by its state file.
  bool DeleteFiles(const std::string& name, const std::string& sha1);
  void Tick();
  void OnHit(const struct ReceivedQueryHit& hit);
  bool OnGiv(IncomingConnection& connection);
  std::optional<std::vector<HostRecord>> HostRecords(int job) const;
  int ConnectingCount() const;

  // Where the job numbers of downloads started without one come from: the Transfers list's
  // counter, so that no two jobs of any kind share a number. Unset: a counter of its own.
  void SetJobNumbers(std::function<int()> next) { jobNumbers_ = std::move(next); }

  std::mutex& Lock() { return lock_; }
  const std::vector<std::unique_ptr<DownloadShell>>& List() const { return list_; }
  DownloadShell* Find(int job) const;
  // Downloads that fetch (or wait for their first connection).
  int ActiveCount() const;

 private:
  int NextJob();
  // Out of the list (under its lock), or null.
  std::unique_ptr<DownloadShell> Take(int job);
  // The unfinished download of the group's file, or null.
  DownloadShell* OfGroup(const ResultGroup& group) const;

  CGnuDoc& doc_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<DownloadShell>> list_;
  int lastJob_ = 0;
  std::function<int()> jobNumbers_;
};

}  // namespace mirelune
