/*
 * Turns received query hits into host records, groups them by file and reports each new file the
 * criteria accept. A hit passes through the queue to ReadHit, which stores every result in hosts_,
 * reports it if its file is new, then groups it. Groups point into hosts_, while byFile_ and
 * ordered_ point to groups owned by groups_, so removing a host or group would leave dangling
 * pointers. The mutex covers the queue alone.
 */
#include "core/search/GnuSearch.h"

#include <algorithm>

#include <cstdio>

#include "core/app/MessageTarget.h"
#include "core/common/Trace.h"
#include "core/search/NameText.h"
#include "core/search/SearchDownloadHooks.h"
#include "core/search/SearchHit.h"

namespace mirelune {

bool GnuSearch::GroupOrder::operator()(const ResultGroup* a, const ResultGroup* b) const {
  if (a->name != b->name) return a->name < b->name;
  // Breaks ties by address; otherwise the set would take two groups of equal name for one and
  // refuse the second.
  return a < b;
}

GnuSearch::GnuSearch(std::string text, SearchCriteria criteria, HitSink sink)
    : sink_(std::move(sink)), text_(std::move(text)), criteria_(std::move(criteria)) {}

GnuSearch::~GnuSearch() = default;

void GnuSearch::Close() {
  // SetStopped reads this mark, so a later SetStopped(false) leaves the search stopped.
  closed_ = true;
  stopped_.store(true);
  sink_ = nullptr;
  observer_ = nullptr;
}

void GnuSearch::ReceiveHit(const QueryHitRecord& hit, const HitContext& context) {
  if (observer_) observer_(hit, context);
  QueueHit(hit, context);
  // Handles one hit from the front, so if older hits are waiting, the oldest goes first and this
  // one stays queued.
  ProcessHit();
}

std::optional<std::array<uint8_t, 16>> GnuSearch::AddQueryGuid(
    const std::array<uint8_t, 16>& guid) {
  const std::array<uint8_t, 16> zero{};
  std::optional<std::array<uint8_t, 16>> dropped;
  // The all-zero start value was never sent, so it is not remembered.
  if (guid_ != zero) {
    earlierGuids_.push_front(guid_);
    // The current GUID is held apart from these 16, so the 18th query is the first to drop one,
    // that of the first query.
    if (earlierGuids_.size() > kRememberedGuids) {
      dropped = earlierGuids_.back();
      earlierGuids_.pop_back();
    }
  }
  guid_ = guid;
  return dropped;
}

bool GnuSearch::OwnsGuid(const std::array<uint8_t, 16>& guid) const {
  if (guid == guid_) return true;
  return std::find(earlierGuids_.begin(), earlierGuids_.end(), guid) != earlierGuids_.end();
}

void GnuSearch::QueueHit(const QueryHitRecord& hit, const HitContext& context) {
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.emplace_back(hit, context);
}

size_t GnuSearch::QueuedHits() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

void GnuSearch::ProcessHit() {
  std::pair<QueryHitRecord, HitContext> front;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) return;
    front = std::move(queue_.front());
    queue_.pop_front();
  }
  // Read outside the queue lock: reporting sends to the window, which must not wait on it.
  ReadHit(front.first, front.second);
}

void GnuSearch::ReadHit(const QueryHitRecord& hit, const HitContext& context) {
  for (const QueryHitFile& file : hit.results) {
    hosts_.push_back(DownloadHost::FromHit(hit, file, context));
    // Appending to a deque leaves references to its elements valid, so groups may keep this
    // address.
    const DownloadHost& stored = hosts_.back();
    // Must come before PlaceInGroup, which enters the file's key and would make every new file
    // look already shown.
    if (!AlreadyShown(stored)) Report(stored);
    PlaceInGroup(stored);
  }
  changed_ = true;
}

GnuSearch::FileKey GnuSearch::KeyOf(const DownloadHost& host) {
  // Without a SHA1, size 5000 and "My  Song.mp3" give {5000, "", "my song.mp3"}; with one, the
  // name part stays empty.
  return {host.size, host.sha1, host.sha1.empty() ? Lower(ReduceDoubleSpaces(host.name)) : ""};
}

bool GnuSearch::AlreadyShown(const DownloadHost& host) const {
  return byFile_.count(KeyOf(host)) != 0;
}

void GnuSearch::PlaceInGroup(const DownloadHost& host) {
  auto found = byFile_.find(KeyOf(host));
  ResultGroup* target = found != byFile_.end() ? found->second : nullptr;
  if (target != nullptr) {
    target->AddHost(&host);
    if (target->downloading && hooks_ != nullptr) hooks_->HostFound(*target, host);
  } else {
    auto made = std::make_unique<ResultGroup>();
    made->name = ReduceDoubleSpaces(host.name);
    made->nameLower = Lower(made->name);
    made->size = host.size;
    made->sha1 = host.sha1;
    made->AddHost(&host);
    target = made.get();
    groups_.push_back(std::move(made));
    byFile_.emplace(KeyOf(host), target);
    if (hooks_ != nullptr) hooks_->AdoptNewGroup(*target);
  }
  // The name is the sort key, so it is set before insertion and must not change afterwards. For a
  // further host of a known group the insert finds the group present and only the trace follows.
  if (!ordered_.insert(target).second) Trace("the insert group has same pointer in dataset\r\n");
}

void GnuSearch::Report(const DownloadHost& host) {
  // A rejected result is still grouped by ReadHit; it just never reaches the sink.
  if (!criteria_.Matches(host.name)) {
    Trace("Not match file filter");
    return;
  }
  SearchHit hit;
  hit.kind = SearchHit::kGnutella;
  hit.name = host.name;
  hit.sizeKb = host.size / 1000;
  hit.peerAddress = host.AddressText();
  hit.speed = std::to_string(host.speed);
  hit.peerPort = std::to_string(host.port);
  hit.hash = host.sha1;
  hit.extra = std::to_string(host.fileIndex);
  if (sink_) sink_(hit);
}

bool GnuSearch::StartDownloadFromGroup(const std::string& name, const std::string& hash,
                                       uint32_t sizeKb, MessageTarget* window, int job) {
  for (ResultGroup* group : ordered_) {
    const DownloadHost* first = group->FirstHost();
    if (first == nullptr) continue;
    if (first->name == name || first->size / 1000 == sizeKb) Trace("the same file \r\n\r\n");
    // Sizes compare in whole thousands, as Report sends them: 5999 bytes matches a sizeKb of 5.
    if (first->sha1 != hash || first->size / 1000 != sizeKb) continue;
    group->downloading = true;
    group->changed = true;
    if (hooks_ != nullptr) hooks_->StartDownload(*group, window, job);
    return true;
  }
  return false;
}

}  // namespace mirelune
