#include "core/transfers/GnuDocTransfers.h"

#include "core/bittorrent/meta/SafeFileName.h"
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
  return SafeFileName::Sanitize(BaseNameOf(name));
}

// Under the search lock: the result group of this file, from a search whose words occur in the
// name first, then from any search.
ResultGroup* FindGroup(CGnuDoc& doc, const std::string& name, const std::string& hash,
                       uint32_t sizeKb) {
  const std::string lowerName = Lower(name);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& search : doc.Searches()) {
      const bool keyword =
          !search->Text().empty() && lowerName.find(Lower(search->Text())) != std::string::npos;
      if ((pass == 0) != keyword) continue;
      for (const auto& group : search->Groups()) {
        if (group->sha1 != hash || group->size / 1000 != sizeKb) continue;
        if (group->sha1.empty() && DownloadNameOf(group->name) != DownloadNameOf(name)) continue;
        return group.get();
      }
    }
  }
  return nullptr;
}

}  // namespace

bool GnuDocTransfers::PrepareDownload(const std::string& name, const std::string& hash,
                                      uint32_t sizeKb, int /*job*/) {
  std::lock_guard<std::mutex> lock(doc_.SearchLock());
  ResultGroup* group = FindGroup(doc_, name, hash, sizeKb);
  return group != nullptr && doc_.Downloads().Prepare(*group);
}

bool GnuDocTransfers::StartDownload(MessageTarget* window, const std::string& name,
                                    const std::string& hash, uint32_t sizeKb, int job) {
  GnutellaDownloads& downloads = doc_.Downloads();
  if (downloads.Find(job) != nullptr) return true;
  // The state file first: it holds what the download already has and the hosts it knew.
  if (downloads.Resume(DownloadNameOf(name), window, job, hash) >= 0) return true;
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
  const TorrentList::Started started = doc_.StartTorrent(torrentFile);
  OpenedTorrent opened;
  opened.accepted = started.result == 0;
  opened.name = started.name;
  opened.sizeKb = started.sizeKb;
  return opened;
}

bool GnuDocTransfers::ResumeTorrent(int job, const std::string& name, MessageTarget* window) {
  return doc_.ResumeTorrent(job, name, window);
}

bool GnuDocTransfers::StopTorrent(const std::string& name) { return doc_.StopTorrent(name); }

bool GnuDocTransfers::RemoveTorrent(const std::string& name) { return doc_.RemoveTorrent(name); }

std::vector<HostRecord> GnuDocTransfers::GetTransferHosts(int job) {
  return doc_.GetTransferHosts(job);
}

ProxyConfig GnuDocTransfers::WebProxy() { return ProxyConfig::FromProxyCode(doc_.GetProxyCode()); }

}  // namespace mirelune
