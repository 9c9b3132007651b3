// One Gnutella search: its text, criteria, GUIDs and stopped mark, the sink its accepted results
// go to, the queue of received hits, every result as a host record, the results grouped by file,
// and the report of each new file the criteria accept to the sink.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/search/DownloadHost.h"
#include "core/search/QueryHitRecord.h"
#include "core/search/ResultGroup.h"
#include "core/search/SearchCriteria.h"

namespace mirelune {

class MessageTarget;
class SearchDownloadHooks;
struct SearchHit;

class GnuSearch {
 public:
  // Groups ordered by name; distinct groups of equal name are both kept.
  struct GroupOrder {
    bool operator()(const ResultGroup* a, const ResultGroup* b) const;
  };
  using OrderedGroups = std::set<ResultGroup*, GroupOrder>;

  // Told of each new file the criteria accept (window thread); the record is the caller's.
  using HitSink = std::function<void(const SearchHit&)>;

  GnuSearch(std::string text, SearchCriteria criteria, HitSink sink = {});
  ~GnuSearch();
  GnuSearch(const GnuSearch&) = delete;
  GnuSearch& operator=(const GnuSearch&) = delete;

  // Stops the search for good and lets go of its sink: nothing is reported any more and a
  // repeat no longer starts it again. Its results stay for the downloads made from them.
  void Close();
  bool Closed() const { return closed_; }
  bool HasSink() const { return static_cast<bool>(sink_); }
  const std::string& Text() const { return text_; }
  const SearchCriteria& Criteria() const { return criteria_; }
  void SetCriteria(const SearchCriteria& criteria) { criteria_ = criteria; }
  // The GUID of the latest query sent for this search, all zero until the first went out.
  // Every query sent (the first, "Search More", a repeat) takes a fresh one, since peers drop a
  // GUID they have seen; hits of the earlier ones still count.
  const std::array<uint8_t, 16>& SearchGuid() const { return guid_; }
  // Returns the GUID that fell out of the remembered ones to make room, if any.
  std::optional<std::array<uint8_t, 16>> AddQueryGuid(const std::array<uint8_t, 16>& guid);
  // Whether a hit with this GUID answers one of this search's recent queries.
  bool OwnsGuid(const std::array<uint8_t, 16>& guid) const;
  static constexpr size_t kRememberedGuids = 16;
  bool Stopped() const { return stopped_.load(); }
  // A closed search stays stopped.
  void SetStopped(bool stopped) { stopped_.store(stopped || closed_); }
  // Null: no download is consulted and StartDownloadFromGroup creates nothing.
  void SetDownloadHooks(SearchDownloadHooks* hooks) { hooks_ = hooks; }

  // Sees every hit this search receives, before it is grouped (window thread).
  using HitObserver = std::function<void(const QueryHitRecord&, const HitContext&)>;
  void SetHitObserver(HitObserver observer) { observer_ = std::move(observer); }
  // A hit with this search's GUID arrived (window thread, under the controller's search lock):
  // shown to the observer, queued and handled.
  void ReceiveHit(const QueryHitRecord& hit, const HitContext& context);
  // Copies the hit and its context to the back of the queue (any thread).
  void QueueHit(const QueryHitRecord& hit, const HitContext& context);
  // Takes the front hit, if any, and handles its results (window thread: reports are sent).
  void ProcessHit();
  size_t QueuedHits() const;

  // The first group of the ordered set whose first host has SHA1 text `hash` and size / 1000 ==
  // `sizeKb` is marked downloading and changed and handed to the download hooks. `name` only
  // picks the groups a debug line is written for. False when no group matched.
  bool StartDownloadFromGroup(const std::string& name, const std::string& hash, uint32_t sizeKb,
                              MessageTarget* window, int job);

  const std::deque<DownloadHost>& Hosts() const { return hosts_; }
  const std::vector<std::unique_ptr<ResultGroup>>& Groups() const { return groups_; }
  const OrderedGroups& Ordered() const { return ordered_; }
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

 private:
  void ReadHit(const QueryHitRecord& hit, const HitContext& context);
  bool AlreadyShown(const DownloadHost& host) const;
  void PlaceInGroup(const DownloadHost& host);
  void Report(const DownloadHost& host);

  HitSink sink_;
  bool closed_ = false;
  std::string text_;
  SearchCriteria criteria_;
  std::array<uint8_t, 16> guid_{};
  std::deque<std::array<uint8_t, 16>> earlierGuids_;  // newest first
  std::atomic<bool> stopped_{false};
  SearchDownloadHooks* hooks_ = nullptr;
  HitObserver observer_;

  mutable std::mutex queueLock_;
  std::deque<std::pair<QueryHitRecord, HitContext>> queue_;

  std::deque<DownloadHost> hosts_;  // a deque keeps the groups' pointers valid
  std::vector<std::unique_ptr<ResultGroup>> groups_;
  OrderedGroups ordered_;
  // Size and SHA1 text of each group's first host -> the first group made with them. Every
  // group is in the ordered set, so this answers both "already shown" and "which group".
  // One group per file: size and SHA1, and for results without a SHA1 also the name, so that
  // two different files of one size are never taken for one.
  using FileKey = std::tuple<uint32_t, std::string, std::string>;
  static FileKey KeyOf(const DownloadHost& host);
  std::map<FileKey, ResultGroup*> byFile_;
  bool changed_ = false;
};

}  // namespace mirelune
