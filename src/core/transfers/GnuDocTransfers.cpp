/*
 * Carries out the Transfers list's requests on the Gnutella downloads and on the torrent list, and
 * turns what those jobs report into events for one subscriber. A Gnutella start tries the saved
 * state first and then the groups of the open searches; a magnet start tries a saved torrent first
 * and then a metadata fetch. Reports reach the relay as messages, and the relay asks the same
 * engine objects again for the paths, figures and failures it passes on. Jobs report to the relay
 * only if they start after SubscribeJobs was given a function, so subscribing comes before
 * starting.
 */
#include "core/transfers/GnuDocTransfers.h"

#include <algorithm>

#include "core/app/MessageTarget.h"
#include "core/bittorrent/CBTControl.h"
#include "core/bittorrent/TorrentCopies.h"
#include "core/bittorrent/TorrentList.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/meta/MetadataFetcher.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/common/Sha1.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gtransfer/GnutellaDownloads.h"
#include "core/search/GnuSearch.h"
#include "core/search/NameText.h"
#include "core/search/ResultGroup.h"

namespace mirelune {

namespace {

// The name a download's files carry for a result's name.
std::string DownloadNameOf(const std::string& name) {
  // Resume, DeleteFiles and the group comparison all go through this one conversion, so a row's
  // name and a search result's name lead to the same files.
  return SafeFileName::Sanitize(BaseNameOf(name));
}

// Under the search lock: the result group of this file, from a search whose words occur in the
// name first, then from any search.
ResultGroup* FindGroup(CGnuDoc& doc, const std::string& name, const std::string& hash,
                       uint32_t sizeKb) {
  // The returned pointer belongs to a search, so callers use it only while they still hold the
  // search lock.
  const std::string lowerName = Lower(name);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& search : doc.Searches()) {
      const bool keyword =
          !search->Text().empty() && lowerName.find(Lower(search->Text())) != std::string::npos;
      // Pass 0 looks only at searches whose text occurs in the name, ignoring case, and pass 1
      // only at the rest, so no search's groups are compared twice. A search with empty text waits
      // for pass 1.
      if ((pass == 0) != keyword) continue;
      for (const auto& group : search->Groups()) {
        // Rows keep the size in thousands of bytes, rounded down: a group of 2,345,678 bytes
        // matches a row of 2345. Two empty hashes count as equal here, which is why the next check
        // exists.
        if (group->sha1 != hash || group->size / 1000 != sizeKb) continue;
        // Without a hash the rounded size alone could match a different file, so the names must
        // agree as well, in the form they take on disk.
        if (group->sha1.empty() && DownloadNameOf(group->name) != DownloadNameOf(name)) continue;
        return group.get();
      }
    }
  }
  return nullptr;
}

}  // namespace

// Turns the reports the P2P side sends a window into the subscription's events. A job's end is
// noticed in its report and handed on at the loop's next turn: the download or torrent that
// reported it is still inside its own call then.
class GnuDocTransfers::Relay : public MessageTarget {
 public:
  Relay(EventLoop& loop, GnuDocTransfers& owner) : MessageTarget(loop), owner_(owner) {}
  void SetEvents(JobEvents events) { events_ = std::move(events); }

 protected:
  intptr_t OnMessage(Message& m) override {
    if (!events_) return 0;  // nobody listens any more
    const int job = m.JobNumber();
    switch (m.id) {
      case MessageId::WM_DOWNLOAD_STATUS: {
        events_({TransferJobEvent::Kind::kProgress, job, m.Text()});
        // No download under this number means the job is treated as a torrent or magnet fetch
        // below; its failure is then read from its figures, not from the message text.
        const DownloadShell* shell = owner_.doc_.Downloads().Find(job);
        // A Gnutella download says "100%" again once its file is in the library; a torrent
        // says "over" once its files are written.
        if ((shell != nullptr && shell->Finished()) || (shell == nullptr && m.Text() == "over"))
          Post(MakeDownloadState(job, "done"));
        else if (shell == nullptr && Failed(job))
          Post(MakeDownloadState(job, "false"));
        return 0;
      }
      case MessageId::WM_DOWNLOAD_HOSTS:
        events_({TransferJobEvent::Kind::kHosts, job, {}, m.Number()});
        return 0;
      case MessageId::WM_DOWNLOAD_STATE:
        // This state was posted by the progress case above, so the job may have changed or gone
        // since. Everything is looked up anew here.
        if (m.Text() == "done") {
          // An empty string means no such download and nullopt one that is still running; both
          // fall back to the torrent's path, which may itself be empty.
          const std::optional<std::string> file = owner_.FinishedFileOf(job);
          const std::string path = file && !file->empty() ? *file : owner_.FinishedTorrentPath(job);
          events_({TransferJobEvent::Kind::kFinished, job, path});
        } else if (std::optional<TorrentFigures> figures = owner_.TorrentFiguresOf(job)) {
          // A job removed between the post and this turn has no figures and so raises no failure
          // event.
          if (figures->failed) events_({TransferJobEvent::Kind::kFailed, job, figures->state});
        }
        return 0;
      default:
        return 0;
    }
  }

 private:
  bool Failed(int job) {
    const std::optional<TorrentFigures> figures = owner_.TorrentFiguresOf(job);
    return figures && figures->failed;
  }

  GnuDocTransfers& owner_;
  JobEvents events_;
};

GnuDocTransfers::GnuDocTransfers(CGnuDoc& doc, TorrentList* torrents)
    : doc_(doc), torrents_(torrents) {}

// Defined here because the unique_ptr must see the whole Relay class to delete it, and the header
// only declares that class.
GnuDocTransfers::~GnuDocTransfers() = default;

void GnuDocTransfers::SubscribeJobs(EventLoop& loop, JobEvents events) {
  // The relay stays once made: downloads and torrents started through it keep its address.
  subscribed_ = static_cast<bool>(events);
  if (!relay_ && subscribed_) relay_ = std::make_unique<Relay>(loop, *this);
  // An empty function is passed on too: that silences a relay which running jobs still point to.
  // Whether it was empty had to be noted before this move.
  if (relay_) relay_->SetEvents(std::move(events));
}

MessageTarget* GnuDocTransfers::ReportsTo(MessageTarget* window) {
  // subscribed_ is true only after SubscribeJobs has made the relay, so the relay is not null when
  // it is chosen.
  return subscribed_ ? static_cast<MessageTarget*>(relay_.get()) : window;
}

bool GnuDocTransfers::PrepareDownload(const std::string& name, const std::string& hash,
                                      uint32_t sizeKb, int /*job*/) {
  // Held until Prepare returns, since the group it reads belongs to a search.
  std::lock_guard<std::mutex> lock(doc_.SearchLock());
  ResultGroup* group = FindGroup(doc_, name, hash, sizeKb);
  return group != nullptr && doc_.Downloads().Prepare(*group);
}

bool GnuDocTransfers::StartDownload(MessageTarget* window, const std::string& name,
                                    const std::string& hash, uint32_t sizeKb, int job) {
  GnutellaDownloads& downloads = doc_.Downloads();
  // A second start of a running job succeeds without touching it.
  if (downloads.Find(job) != nullptr) return true;
  // The state file first: it holds what the download already has and the hosts it knew.
  window = ReportsTo(window);
  if (downloads.Resume(DownloadNameOf(name), window, job, hash) >= 0) return true;
  // Taken only now, because resuming from the state file needs no search results. It then covers
  // both the lookup and the start from the group.
  std::lock_guard<std::mutex> lock(doc_.SearchLock());
  ResultGroup* group = FindGroup(doc_, name, hash, sizeKb);
  if (group == nullptr) return false;
  group->downloading = true;
  group->changed = true;
  return downloads.Start(*group, window, job) >= 0;
}

std::optional<std::string> GnuDocTransfers::FinishedFileOf(int job) {
  const DownloadShell* shell = doc_.Downloads().Find(job);
  if (shell == nullptr) return std::string();
  if (!shell->Finished()) return std::nullopt;
  return shell->FinalPath().string();
}

std::string GnuDocTransfers::PartialPathOf(int job) {
  DownloadShell* shell = doc_.Downloads().Find(job);
  if (shell == nullptr || shell->Finished()) return {};
  return shell->Plan().PartialPath().string();
}

bool GnuDocTransfers::PauseDownload(int job) { return doc_.Downloads().Pause(job); }

bool GnuDocTransfers::CancelDownload(int job) { return doc_.Downloads().Cancel(job); }

bool GnuDocTransfers::DeleteDownloadFiles(const std::string& name, const std::string& hash,
                                          uint32_t /*sizeKb*/) {
  // Needs no job number: the file is found by the same converted name and hash that StartDownload
  // resumes with.
  return doc_.Downloads().DeleteFiles(DownloadNameOf(name), hash);
}

bool GnuDocTransfers::ReSearchDownload(int job) {
  DownloadShell* shell = doc_.Downloads().Find(job);
  if (shell == nullptr || shell->Finished()) return false;
  shell->SendReQuery();
  return true;
}

int GnuDocTransfers::ConnectedNodeCount() { return doc_.ConnectedNodeCount(); }

TransferController::OpenedTorrent GnuDocTransfers::OpenTorrent(const std::string& torrentFile) {
  OpenedTorrent opened;
  if (torrents_ == nullptr) return opened;
  const TorrentList::Started started = torrents_->StartTorrent(torrentFile);
  // Only a result of 0 is acceptance. The other fields are copied either way, so a refusal still
  // carries its error text.
  opened.accepted = started.result == 0;
  opened.name = started.name;
  opened.sizeKb = started.sizeKb;
  opened.infoHash = started.infoHash;
  opened.error = started.error;
  return opened;
}

bool GnuDocTransfers::ResumeTorrent(const TorrentKey& key, MessageTarget* window) {
  return torrents_ != nullptr && torrents_->ResumeTorrent(key, ReportsTo(window));
}

bool GnuDocTransfers::StopTorrent(const TorrentKey& key) {
  return torrents_ != nullptr && torrents_->StopTorrent(key);
}

bool GnuDocTransfers::RemoveTorrent(const TorrentKey& key) {
  return torrents_ != nullptr && torrents_->RemoveTorrent(key);
}

bool GnuDocTransfers::FinishTorrent(const TorrentKey& key) {
  TorrentList* list = torrents_;
  const CBTControl* t = list != nullptr ? list->Find(key) : nullptr;
  // A seed stops by itself at its limits; the list lets it go then.
  if (t != nullptr && t->Seeding() && !t->Stopped()) return true;
  // Reached by a torrent that is not seeding, by a seed already stopped, and by a key that finds
  // nothing.
  return RemoveTorrent(key);
}

TransferController::OpenedMagnet GnuDocTransfers::OpenMagnet(const std::string& uri) {
  OpenedMagnet opened;
  TorrentList* list = torrents_;
  if (list == nullptr) {
    opened.error = "The BitTorrent side is not running";
    return opened;
  }
  const std::optional<MagnetLink> link = MagnetLink::Parse(uri, &opened.error);
  if (!link) return opened;
  // The name the fetch and the torrent after it go by: a label, which another torrent may have.
  const std::string name = SafeFileName::Sanitize(link->Title());
  const auto magnets = list->Magnets();
  // Both places are checked by info hash: torrents already in the list, and links whose metadata
  // is still being fetched. Equal names alone do not refuse a link.
  const bool taken = list->FindByHash(InfoHashHex(link->infoHash)) != nullptr ||
                     std::any_of(magnets.begin(), magnets.end(), [&](const MetadataFetcher* m) {
                       return m->InfoHash() == link->infoHash;
                     });
  if (taken) {
    opened.error = "The torrent " + name + " is open already";
    return opened;
  }
  opened.accepted = true;
  opened.name = name;
  opened.infoHash = InfoHashHex(link->infoHash);
  return opened;
}

bool GnuDocTransfers::StartMagnet(int job, const std::string& name, const std::string& uri,
                                  MessageTarget* window) {
  TorrentList* list = torrents_;
  if (list == nullptr) return false;
  // Its metadata came before: the torrent file waits in the temporary directory.
  window = ReportsTo(window);
  const std::optional<MagnetLink> link = MagnetLink::Parse(uri, nullptr);
  // A link that cannot be parsed gives an empty hash, which skips the resume and leaves the answer
  // to the list's own StartMagnet.
  const std::string hash = link ? InfoHashHex(link->infoHash) : std::string();
  if (!hash.empty() && list->ResumeTorrent(TorrentKey{job, hash, name}, window)) return true;
  return list->StartMagnet(uri, job, window).ok;
}

std::optional<TransferController::TorrentFigures> GnuDocTransfers::TorrentFiguresOf(int job) {
  TorrentList* list = torrents_;
  if (list == nullptr) return std::nullopt;
  TorrentFigures figures;
  if (const CBTControl* t = list->FindByJob(job)) {
    figures.uploaded = t->Uploaded();
    figures.ratio = t->Ratio();
    figures.peersIn = t->IncomingCount();
    figures.peersOut = t->OutgoingCount();
    const uint64_t kb = t->TotalLength() / 1000;
    // Clamped because the field has 32 bits: 5,000,000,000,000 bytes are 5,000,000,000 kB, above
    // the limit of 4,294,967,295, and a bare cast would wrap to a much smaller size.
    figures.sizeKb = static_cast<uint32_t>(std::min<uint64_t>(kb, UINT32_MAX));
    figures.seeding = t->Seeding() && !t->Stopped();
    if (figures.seeding) figures.state = "seeding";
    // Finished files that cannot be written fail the job with the reason (its pieces stay).
    if (t->AssemblyFailed()) {
      // Set after the seeding text, so the failure is what the row gets to show.
      figures.state = "failed: " + t->Error();
      figures.failed = true;
    }
    if (t->Opened() && t->Meta().HasInfoHash())
      figures.infoHash = ToHex(t->Meta().InfoHash().data(), t->Meta().InfoHash().size());
    return figures;
  }
  // No torrent has this job, so it may still be a magnet link fetching its metadata. Upload, ratio
  // and size stay 0 for it.
  for (const MetadataFetcher* m : list->Magnets()) {
    if (m->JobNumber() != job) continue;
    figures.peersOut = m->ConnectionCount();
    figures.state = m->StatusText();
    figures.failed = !m->Failure().empty();
    figures.infoHash = ToHex(m->InfoHash().data(), m->InfoHash().size());
    return figures;
  }
  return std::nullopt;
}

std::optional<TransferController::TransferBytes> GnuDocTransfers::BytesOf(int job) {
  if (const DownloadShell* shell = doc_.Downloads().Find(job)) {
    TransferBytes bytes;
    // The counts are signed, and a negative one becomes 0; cast directly, -1 would turn into
    // 18,446,744,073,709,551,615.
    bytes.done = static_cast<uint64_t>(std::max<int64_t>(shell->BytesDone(), 0));
    bytes.total = static_cast<uint64_t>(std::max<int64_t>(shell->FileLength(), 0));
    return bytes;
  }
  TorrentList* list = torrents_;
  const CBTControl* t = list != nullptr ? list->FindByJob(job) : nullptr;
  if (t == nullptr) return std::nullopt;
  TransferBytes bytes;
  bytes.done = t->Downloaded();
  // The length is asked for only once the torrent is opened; until then 0 stands for unknown.
  bytes.total = t->Opened() ? t->TotalLength() : 0;
  return bytes;
}

std::string GnuDocTransfers::FinishedTorrentPath(int job) {
  TorrentList* list = torrents_;
  const CBTControl* t = list != nullptr ? list->FindByJob(job) : nullptr;
  return t != nullptr ? t->FinishedPath().string() : std::string();
}

bool GnuDocTransfers::SetOpenedTorrentFileWanted(const TorrentKey& key, size_t file, bool wanted) {
  TorrentList* list = torrents_;
  CBTControl* t = list != nullptr ? list->Find(key) : nullptr;
  return t != nullptr && t->SetFileWanted(file, wanted);
}

void GnuDocTransfers::UseJobNumbers(std::function<int()> next) {
  // The torrents get a copy first and the downloads take the original; in the other order the
  // torrents would receive a function already moved from.
  if (torrents_ != nullptr) torrents_->SetJobNumbers(next);
  doc_.Downloads().SetJobNumbers(std::move(next));
}

std::vector<TorrentFileInfo> GnuDocTransfers::TorrentFilesOf(int job) {
  TorrentList* list = torrents_;
  return list != nullptr ? list->Files(job) : std::vector<TorrentFileInfo>{};
}

bool GnuDocTransfers::SetTorrentFileWanted(int job, size_t file, bool wanted) {
  TorrentList* list = torrents_;
  return list != nullptr && list->SetFileWanted(job, file, wanted);
}

std::vector<HostRecord> GnuDocTransfers::GetTransferHosts(int job) {
  // The first side that knows the job ends the lookup, even when its host list is empty.
  if (auto hosts = doc_.Downloads().HostRecords(job)) return *hosts;
  if (torrents_ != nullptr) {
    if (auto hosts = torrents_->GetTransferHosts(job)) return *hosts;
  }
  return {};
}

// Built from the document's proxy code at each call; nothing is kept here.
ProxyConfig GnuDocTransfers::WebProxy() { return ProxyConfig::FromProxyCode(doc_.GetProxyCode()); }

DiskWorker* GnuDocTransfers::Disk() { return doc_.Disk(); }

}  // namespace mirelune
