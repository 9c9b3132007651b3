/*
 * Owns the Gnutella downloads as a list of shells and routes events to them. Start makes a shell
 * from a result group and Resume reads one from its state file; both list it before starting it.
 * From then on Tick, OnHit and OnGiv hand it time, search hits and connections opened after a
 * push, until Pause or Cancel moves it out through Take. Prepare and DeleteFiles use a short-lived
 * shell that does not enter the list. Insertions and removals hold lock_, but several scans read
 * the list without it, so they must stay on the thread that changes it.
 */
#include "core/gtransfer/GnutellaDownloads.h"

#include <algorithm>
#include <cctype>

#include "core/bittorrent/meta/SafeFileName.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/route/ReceivedQueryHit.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/DownloadConnection.h"
#include "core/search/ResultGroup.h"

namespace mirelune {

// The colon, exactly 32 hex digits and the slash must all come before the first blank line. "GIV
// 5:<32 digits>/Song.MP3" and a blank line give index 5, sixteen id bytes and "song.mp3"; a
// missing part gives nullopt.
std::optional<GivLine> ParseGiv(const std::string& text) {
  if (text.rfind("GIV ", 0) != 0) return std::nullopt;
  const size_t end = text.find("\n\n");
  const size_t colon = text.find(':', 4);
  if (end == std::string::npos || colon == std::string::npos || colon > end) return std::nullopt;
  const size_t slash = text.find('/', colon);
  if (slash == std::string::npos || slash > end || slash - colon - 1 != 32) return std::nullopt;
  GivLine g;
  uint64_t index = 0;
  for (size_t i = 4; i < colon; ++i) {
    // The bound is tested before multiplying, so index cannot pass 4294967299 here. The values
    // from 4294967296 up that still get through are refused after the loop.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || index > 0xFFFFFFFFull / 10)
      return std::nullopt;
    index = index * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (colon == 4 || index > 0xFFFFFFFFull) return std::nullopt;
  g.fileIndex = static_cast<uint32_t>(index);
  for (size_t i = 0; i < 16; ++i) {
    const std::string byte = text.substr(colon + 1 + 2 * i, 2);
    // stoul would also take a sign, as in "+f", so both characters are checked first.
    if (!std::isxdigit(static_cast<unsigned char>(byte[0])) ||
        !std::isxdigit(static_cast<unsigned char>(byte[1])))
      return std::nullopt;
    g.servent[i] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
  }
  std::string name = text.substr(slash + 1, end - slash - 1);
  if (!name.empty() && name.back() == '\r') name.pop_back();
  g.lowerName = ToLower(name);
  return g;
}

GnutellaDownloads::GnutellaDownloads(CGnuDoc& doc) : doc_(doc) {}

GnutellaDownloads::~GnutellaDownloads() {
  std::lock_guard<std::mutex> lock(lock_);
  // Nothing of an unfinished download is lost at exit: its state file is written once more.
  for (const auto& shell : list_) {
    if (!shell->Dead()) shell->SaveState();
  }
  list_.clear();
}

int GnutellaDownloads::NextJob() {
  if (jobNumbers_) return jobNumbers_();
  // Callers may bring job numbers of their own, so numbers already listed are skipped: with
  // lastJob_ 3 and a download listed as 4, the next is 5.
  int job = lastJob_ + 1;
  while (Find(job) != nullptr) ++job;
  lastJob_ = job;
  return job;
}

DownloadShell* GnutellaDownloads::Find(int job) const {
  for (const auto& shell : list_) {
    if (shell->Id() == job) return shell.get();
  }
  return nullptr;
}

void GnutellaDownloads::StartDownload(ResultGroup& group, MessageTarget* window, int job) {
  Start(group, window, job);
}

DownloadShell* GnutellaDownloads::OfGroup(const ResultGroup& group) const {
  for (const auto& shell : list_) {
    // A group with a hash matches on size and hash, whatever the names. One without a hash matches
    // only a download that has none either, by size and sanitized name, so files of unknown
    // content do not join a hashed download.
    if (shell->Dead() || shell->FileLength() != group.size) continue;
    if (!group.sha1.empty() ? shell->Sha1() == group.sha1
                            : shell->Sha1().empty() &&
                                  shell->Name() == SafeFileName::Sanitize(BaseNameOf(group.name)))
      return shell.get();
  }
  return nullptr;
}

void GnutellaDownloads::HostFound(const ResultGroup& group, const DownloadHost& host) {
  if (DownloadShell* shell = OfGroup(group)) shell->AddHost(host);
}

int GnutellaDownloads::Start(const ResultGroup& group, MessageTarget* window, int job) {
  // A second download of one file would share its partial file: the first takes the hosts.
  if (DownloadShell* shell = OfGroup(group)) {
    // The number returned is that of the existing download and may differ from job; window is not
    // used in this case.
    for (const DownloadHost* host : group.hosts) shell->AddHost(*host);
    return shell->Id();
  }
  if (job < 0) job = NextJob();
  std::unique_ptr<DownloadShell> shell =
      DownloadShell::FromGroup(doc_, window, job, group, group.name, Guid{});
  if (!shell) return -1;
  // This pointer stays valid after the move into list_, since only the ownership moves and not the
  // shell itself.
  DownloadShell* made = shell.get();
  {
    std::lock_guard<std::mutex> lock(lock_);
    list_.push_back(std::move(shell));
  }
  made->StartNow(ActiveCount());
  return job;
}

int GnutellaDownloads::Resume(const std::string& name, MessageTarget* window, int job,
                              const std::string& sha1) {
  if (job < 0) job = NextJob();
  std::unique_ptr<DownloadShell> shell = DownloadShell::LoadBackup(doc_, window, job, name, sha1);
  if (!shell) return -1;
  // A download that runs already owns that state file and its partial file.
  for (const auto& running : list_) {
    // The partial path comes from the loaded plan, so this check can only follow LoadBackup. Dead
    // downloads that are still listed do not block a resume.
    if (!running->Dead() && running->Plan().PartialPath() == shell->Plan().PartialPath()) return -1;
  }
  DownloadShell* made = shell.get();
  {
    std::lock_guard<std::mutex> lock(lock_);
    list_.push_back(std::move(shell));
  }
  made->StartNow(ActiveCount());
  return job;
}

bool GnutellaDownloads::Prepare(const ResultGroup& group) {
  if (OfGroup(group) != nullptr) return true;
  std::unique_ptr<DownloadShell> shell =
      DownloadShell::FromGroup(doc_, nullptr, 0, group, group.name, Guid{});
  if (!shell) return false;
  // The shell serves only to write the state file: it has no window, carries job 0 and is
  // destroyed on return.
  shell->SaveState();
  return true;
}

std::unique_ptr<DownloadShell> GnutellaDownloads::Take(int job) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if ((*it)->Id() != job) continue;
    // Ownership is moved out before the erase, which would otherwise destroy the download. The
    // caller acts on it after the lock is released.
    std::unique_ptr<DownloadShell> taken = std::move(*it);
    list_.erase(it);
    return taken;
  }
  return nullptr;
}

bool GnutellaDownloads::Pause(int job) {
  std::unique_ptr<DownloadShell> shell = Take(job);
  if (!shell) return false;
  // The state is written before Cancel, so it records the download as it stood; a finished one is
  // not saved again.
  if (!shell->Finished()) shell->SaveState();
  shell->Cancel();
  return true;
}

bool GnutellaDownloads::Cancel(int job) {
  std::unique_ptr<DownloadShell> shell = Take(job);
  if (!shell) return false;
  shell->DeleteFiles();
  return true;
}

bool GnutellaDownloads::DeleteFiles(const std::string& name, const std::string& sha1) {
  std::unique_ptr<DownloadShell> shell = DownloadShell::LoadBackup(doc_, nullptr, 0, name, sha1);
  if (!shell) return false;
  shell->DeleteFiles();
  return true;
}

int GnutellaDownloads::ActiveCount() const {
  return static_cast<int>(
      std::count_if(list_.begin(), list_.end(), [](const auto& s) { return s->Active(); }));
}

void GnutellaDownloads::Tick() {
  int active = ActiveCount();
  for (const auto& shell : list_) {
    if (!shell->Active() && !shell->Dead()) {
      // Activate may leave the download waiting, so Active is asked again before counting. With 2
      // active at first and one more activated, the next waiting shell is given 3.
      shell->Activate(active);
      if (shell->Active()) ++active;
    }
    shell->Tick();
  }
}

void GnutellaDownloads::OnHit(const ReceivedQueryHit& hit) {
  for (const auto& shell : list_) {
    if (!shell->Dead() && shell->OwnsGuid(hit.guid)) shell->OnReSearchHit(hit);
  }
}

bool GnutellaDownloads::OnGiv(IncomingConnection& connection) {
  const std::optional<GivLine> giv = ParseGiv(connection.Request());
  if (!giv) return false;
  std::string log = connection.Request();
  for (size_t at = 0; (at = log.find("\n\n", at)) != std::string::npos; at += 4)
    log.replace(at, 2, "\r\n\r\n");
  for (const auto& shell : list_) {
    if (shell->Finished()) continue;
    for (const ShellHost& h : shell->Hosts()) {
      // Different hosts can use the same file index, so name and servent id must agree as well.
      if (h.result.fileIndex != giv->fileIndex || h.result.nameLower != giv->lowerName) continue;
      if (!std::equal(giv->servent.begin(), giv->servent.end(), h.result.serventId.begin()))
        continue;
      // The handle is taken only after a match, so a GIV that fits no download leaves it with the
      // connection. The first match decides the result; later downloads are not tried.
      const int handle = connection.TakeHandle();
      if (handle < 0) return false;
      return shell->TakeGiv(handle, giv->fileIndex, giv->servent, giv->lowerName, log);
    }
  }
  return false;
}

std::optional<std::vector<HostRecord>> GnutellaDownloads::HostRecords(int job) const {
  // The lock is held until the records are built, so Take cannot remove the shell meanwhile. An
  // unknown job gives nullopt, which differs from a download with no records.
  std::lock_guard<std::mutex> lock(lock_);
  const DownloadShell* shell = Find(job);
  if (shell == nullptr) return std::nullopt;
  return shell->HostRecords();
}

int GnutellaDownloads::ConnectingCount() const {
  int n = 0;
  for (const auto& shell : list_) n += static_cast<int>(shell->ConnectingCount());
  return n;
}

}  // namespace mirelune
