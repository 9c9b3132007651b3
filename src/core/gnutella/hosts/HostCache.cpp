/*
 * Keeps the hosts a servent can connect to and the web caches it can ask for more. Hosts come from
 * files at start and from AddHost later; fetched ones first wait in a queue, from which Tick moves
 * one per call into the ultrapeer list. The web caches, the fetched hosts and the bootstrap list
 * are guarded by queueLock_. The host lists and the recent addresses are used without that lock,
 * so the methods that touch them must not run at the same time. The queue lock is not recursive,
 * so code that holds it must not call another method that takes it.
 */
#include "core/gnutella/hosts/HostCache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/common/FileUtil.h"
#include "core/common/Random.h"
#include "core/common/Trace.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gnutella/hosts/HostChecks.h"
#include "core/gnutella/hosts/WebCacheAnswer.h"
#include "core/gnutella/hosts/WebCacheWorker.h"

namespace mirelune {
namespace {

// A host file's line: a ":" that is neither first nor last; empty hosts and port 0 are skipped.
bool ReadHostLine(std::string_view line, HostEntry* entry) {
  // Lines are split at "\n" alone, so a file with "\r\n" ends leaves a "\r" here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) return false;
  entry->host = std::string(line.substr(0, colon));
  entry->port = LeadingInt(line.substr(colon + 1));
  return !entry->host.empty() && entry->port != 0;
}

std::string HostLine(const HostEntry& e) { return e.host + ":" + std::to_string(e.port) + "\n"; }

}  // namespace

HostCache::HostCache(std::string baseDirectory, int networkModel, const HostChecks& checks)
    : baseDirectory_(std::move(baseDirectory)), networkModel_(networkModel), checks_(checks) {}

HostCache::~HostCache() {
  if (worker_ && worker_->Running()) {
    // Give a fetch that is about to finish its second to do so, then stop it.
    for (int i = 0; i < 20 && worker_->Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The worker was given a reference to this cache, so it has to be gone before the members are
  // destroyed.
  worker_.reset();
}

void HostCache::LoadFile(const std::string& name, std::deque<HostEntry>& list) {
  const std::filesystem::path path = baseDirectory_ + name;
  std::optional<std::string> text = ReadFile(path);
  if (!text) {
    std::error_code ec;
    // Only a file that is not there is created empty; one that exists but could not be read keeps
    // its content.
    if (!std::filesystem::exists(path, ec)) WriteFileAtomic(path, "");
    return;
  }
  // The file holds no times, so every host read from it gets the time of loading.
  const std::time_t now = std::time(nullptr);
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    HostEntry e;
    if (ReadHostLine(std::string_view(*text).substr(start, end - start), &e)) {
      e.time = now;
      // Appended directly, without Insert: the file's order is kept and the recent addresses learn
      // nothing of these hosts.
      list.push_back(std::move(e));
    }
    // Moves past the line end. A last line without one is read too, since end was then set to the
    // text's size.
    start = end + 1;
  }
}

// The connect servers are added before the lines of the host file and so stand ahead of them. The
// lists are not cleared, so a second call would add everything again.
void HostCache::LoadHostFiles(const std::vector<ConnectServer>& connectServers) {
  connectServers_ = connectServers;
  const std::time_t now = std::time(nullptr);
  for (const ConnectServer& s : connectServers) fileHosts_.push_back({s.host, s.port, now});
  LoadFile(kHostFile, fileHosts_);
  LoadFile(kUltrapeerFile, ultrapeerHosts_);
}

std::string HostCache::WebCacheFilePath() const {
  return baseDirectory_ + (networkModel_ == 3 ? kLanWebCacheFile : kWebCacheFile);
}

const std::vector<std::string>& HostCache::BuiltInWebCaches() {
  return DefaultBootstrap().webCaches;
}

void HostCache::SetBootstrap(BootstrapList list) {
  std::lock_guard<std::mutex> lock(queueLock_);
  bootstrap_ = std::move(list);
}

BootstrapList HostCache::Bootstrap() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return bootstrap_;
}

// Builds the new list in a local variable and swaps it in under the lock at the end, so other
// threads see either the old list or the complete new one. Every entry starts as untried.
void HostCache::LoadWebCaches() {
  std::vector<WebCacheEntry> caches;
  if (std::optional<std::string> text = ReadFile(WebCacheFilePath())) {
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || !IsValidWebCacheUrl(line)) continue;
      if (std::none_of(caches.begin(), caches.end(),
                       [&](const WebCacheEntry& c) { return c.url == line; }))
        caches.push_back({line, WebCacheState::kUntried});
    }
  }
  // Network model 3 has its own cache file and never falls back to the bootstrap list, even when
  // that file gives nothing.
  if (networkModel_ != 3 && caches.empty()) {
    for (const std::string& url : UsableBootstrap(Bootstrap()).webCaches)
      caches.push_back({url, WebCacheState::kUntried});
  }
  // Taken only now because Bootstrap() above locks the same mutex; holding it earlier would
  // deadlock.
  std::lock_guard<std::mutex> lock(queueLock_);
  webCaches_ = std::move(caches);
}

void HostCache::StartWebCacheWorker() {
  // A worker that has finished still counts as present, so a new run needs the reset that
  // RefetchWebCaches does first.
  if (worker_) return;
  worker_ = std::make_unique<WebCacheWorker>(*this);
  worker_->Start();
}

void HostCache::JoinWebCacheWorker() {
  if (worker_) worker_->Join();
}

bool HostCache::RefetchWebCaches() {
  if (worker_ && worker_->Running()) return false;
  worker_.reset();
  // Reading the file again also resets the states, so a cache marked dead in memory but still
  // listed in the file gets another try.
  LoadWebCaches();
  StartWebCacheWorker();
  return true;
}

bool HostCache::WebCacheWorkerRunning() const { return worker_ && worker_->Running(); }

bool HostCache::Insert(std::deque<HostEntry>& list, std::deque<uint32_t>& recent, HostEntry entry) {
  const uint32_t address = ParseDottedAddress(entry.host).value_or(0xFFFFFFFFu);
  auto known = std::find(recent.begin(), recent.end(), address);
  if (known != recent.end()) {
    // An address seen again moves to the back, so the front is the one unseen for longest and is
    // the first to be forgotten. The host itself is not added again.
    recent.erase(known);
    recent.push_back(address);
    return false;
  }
  recent.push_back(address);
  if (recent.size() > kRecentAddresses) recent.pop_front();
  while (list.size() > kListCut) list.pop_back();
  // New hosts go to the front and the cut takes from the back, so the oldest go first. The cut
  // comes before the insert, so the list can hold kListCut + 1 entries.
  list.push_front(std::move(entry));
  return true;
}

// The time argument is ignored: the entry gets the current time. Ultrapeers have their own list
// and recent addresses, so one address can be known in both.
bool HostCache::AddHost(const std::string& host, int port, std::time_t, bool ultrapeer) {
  if (port == 0) return false;
  const uint32_t address = ParseDottedAddress(host).value_or(0xFFFFFFFFu);
  if (!checks_.IsNotSelf(host, port) || !checks_.IsHostAllowed(address) ||
      checks_.IsHostBlocked(address))
    return false;
  HostEntry entry{host, port, std::time(nullptr)};
  return ultrapeer ? Insert(ultrapeerHosts_, recentUltrapeers_, std::move(entry))
                   : Insert(freshHosts_, recentHosts_, std::move(entry));
}

// Leaves the ultrapeer list and the recent addresses alone, so a removed fresh host is refused by
// Insert while its address is still remembered.
void HostCache::RemoveHost(const std::string& host) {
  auto same = [&](const HostEntry& e) { return e.host == host; };
  fileHosts_.erase(std::remove_if(fileHosts_.begin(), fileHosts_.end(), same), fileHosts_.end());
  freshHosts_.erase(std::remove_if(freshHosts_.begin(), freshHosts_.end(), same),
                    freshHosts_.end());
}

void HostCache::Tick() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (fetchedHosts_.empty()) return;
    // Takes the host queued last. The lock ends with this block, so the checks in AddHost run
    // without it.
    text = std::move(fetchedHosts_.back());
    fetchedHosts_.pop_back();
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  AddHost(text.substr(0, colon), LeadingInt(std::string_view(text).substr(colon + 1)),
          std::time(nullptr), true);
}

bool HostCache::SaveHostFiles() const {
  std::string hosts;
  size_t lines = 0, file = 0, fresh = 0;
  // Takes from both lists in turn so that neither crowds out the other: file hosts A, B, C and
  // fresh host X are saved as A, X, B, C. The limit is tested once per round, and a round can add
  // two lines.
  while (lines < kSavedHostLines && (file < fileHosts_.size() || fresh < freshHosts_.size())) {
    if (file < fileHosts_.size()) {
      hosts += HostLine(fileHosts_[file++]);
      ++lines;
    }
    if (fresh < freshHosts_.size()) {
      hosts += HostLine(freshHosts_[fresh++]);
      ++lines;
    }
  }
  std::string ultrapeers;
  for (const HostEntry& e : ultrapeerHosts_) ultrapeers += HostLine(e);
  const bool a = WriteFileAtomic(baseDirectory_ + kHostFile, hosts);
  // Written even when the first file failed, so one error does not cost both lists.
  const bool b = WriteFileAtomic(baseDirectory_ + kUltrapeerFile, ultrapeers);
  if (!a || !b) Trace("HostCache: cannot save the host files in %s", baseDirectory_.c_str());
  return a && b;
}

std::vector<WebCacheEntry> HostCache::WebCaches() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return webCaches_;
}

std::string HostCache::ChooseWebCache() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  std::vector<const WebCacheEntry*> usable;
  for (const WebCacheEntry& c : webCaches_) {
    if (c.state != WebCacheState::kDead) usable.push_back(&c);
  }
  if (usable.empty()) return {};
  // The pointers are valid only under the lock; the returned string is copied before it is
  // released.
  return usable[RandomU32() % usable.size()]->url;
}

void HostCache::MarkWebCache(const std::string& url, WebCacheState state) {
  std::lock_guard<std::mutex> lock(queueLock_);
  for (WebCacheEntry& c : webCaches_) {
    if (c.url == url) {
      c.state = state;
      // Loading and adding both keep URLs unique, so the first match is the only one.
      return;
    }
  }
}

// Refuses duplicates only; the form of the URL is not checked here.
bool HostCache::AddWebCache(const std::string& url) {
  std::lock_guard<std::mutex> lock(queueLock_);
  for (const WebCacheEntry& c : webCaches_) {
    if (c.url == url) return false;
  }
  webCaches_.push_back({url, WebCacheState::kUntried});
  return true;
}

void HostCache::QueueFetchedHost(const std::string& hostAndPort) {
  std::lock_guard<std::mutex> lock(queueLock_);
  fetchedHosts_.push_back(hostAndPort);
}

size_t HostCache::FetchedHostCount() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return fetchedHosts_.size();
}

// Dead caches are left out and so are gone at the next load. If none remains, LoadWebCaches finds
// an empty file and, except under model 3, starts again from the bootstrap list. The file is
// written after the lock is released, so no thread waits for the disk.
bool HostCache::SaveWebCaches() const {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    for (const WebCacheEntry& c : webCaches_) {
      if (c.state != WebCacheState::kDead) text += c.url + "\n";
    }
  }
  return WriteFileAtomic(WebCacheFilePath(), text);
}

}  // namespace mirelune
