/*
 * Owns the uploads and drives them from one periodic step. Incoming requests and pushes add shells
 * to the list, or a push reuses one; Step then measures, ticks and feeds them, and removes those
 * closed long enough. The shells call back through the UploadContext overrides, most of which
 * forward to doc_. Changes to the list, snapshots and counts take listLock_, whereas the walks in
 * Step and OnPush do not and rely on running on the thread that changes the list.
 */
#include "core/gtransfer/UploadList.h"

#include <algorithm>

#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/IncomingConnection.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/CGnuUpload.h"
#include "core/gtransfer/UploadBudget.h"

namespace mirelune {

UploadList::UploadList(CGnuDoc& doc) : doc_(doc) {}

UploadList::~UploadList() {
  // The shells are moved out first so that Close runs without the lock. The mutex is not
  // recursive, so a callback into Sending would otherwise deadlock.
  std::vector<std::unique_ptr<UploadShell>> uploads;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    uploads.swap(uploads_);
  }
  for (const auto& upload : uploads) upload->Close();
}

UploadShell& UploadList::Add() {
  auto shell = std::make_unique<UploadShell>(static_cast<UploadContext&>(*this));
  // The vector holds pointers, so this reference stays valid after the move and when the vector
  // grows.
  UploadShell& added = *shell;
  std::lock_guard<std::mutex> lock(listLock_);
  uploads_.push_back(std::move(shell));
  return added;
}

long UploadList::FindIndexBySha1(const std::string& sha1) { return doc_.Share().FindIndexBySha1(sha1); }

bool UploadList::OnUploadRequest(IncomingConnection& connection, long) {
  const std::string& received = connection.Request();
  const size_t end = received.find("\r\n\r\n");
  // Until the blank line has arrived, nothing is taken from the connection and no upload is added.
  if (end == std::string::npos) return false;
  const std::string request = received.substr(0, end + 4);
  // Bytes behind the header were already received, so they are passed along with the handle. Both
  // parts are copies and do not depend on the connection's buffer once its handle is taken.
  const std::string more = received.substr(end + 4);
  UploadShell& upload = Add();
  upload.host = connection.PeerAddress();
  upload.address = ParseDottedAddress(upload.host).value_or(0);
  upload.port = 0;
  upload.handshake = request;
  if (!upload.AttachAccepted(connection.TakeHandle(), more)) {
    upload.error = "Remotely Canceled";
    upload.Close();
    // Still true: the handle has left the connection, so the request counts as taken even though
    // attaching failed.
    return true;
  }
  upload.ParseRequest(request);
  return true;
}

void UploadList::OnPush(uint32_t address, uint16_t port, uint32_t fileIndex) {
  UploadShell* upload = nullptr;
  for (const auto& u : uploads_) {
    // The port is not compared, so a repeated push from another port finds the same upload. A live
    // one just counts the push; otherwise the entry is reused and the list does not grow.
    if (u->address != address || u->index != static_cast<long>(fileIndex)) continue;
    if (u->HasLiveConnection()) {
      ++u->pushes;
      return;
    }
    upload = u.get();
    break;
  }
  if (upload == nullptr) upload = &Add();
  upload->address = address;
  upload->host = DottedAddress(address);
  upload->port = port;
  upload->index = static_cast<long>(fileIndex);
  upload->error.clear();
  upload->SetStatus(UploadStatus::kPushing);
  upload->PushFile();
}

void UploadList::Step(double nodeSendRate) {
  const P2pConfig& config = doc_.Config();
  const bool limited = config.bandwidthUp != 0;
  uint64_t rate = 0;
  std::vector<UploadShell*> counted;
  std::vector<UploadBudgetShare> shares;
  for (const auto& u : uploads_) {
    const int elapsed = u->speed.Elapsed();
    // Skipping zero elapsed seconds also guards the divisions below.
    if (u->status != UploadStatus::kSending || elapsed == 0) continue;
    const uint64_t bytes = u->speed.Sum();
    // Bytes / 128 is units of 1024 bits: 768000 bytes over 60 seconds gives 6000, then 100 per
    // second.
    doc_.RaiseHighestUploadSpeed(static_cast<uint32_t>(bytes / 128 / static_cast<uint64_t>(elapsed)));
    rate += bytes / static_cast<uint64_t>(elapsed);
    counted.push_back(u.get());
    // Copied before the ticks run, so the sharing works on what was unspent at the start of this
    // step. Entry i here belongs to counted[i].
    shares.push_back({u->allowance, u->budget});
  }
  uploadRate_ = rate;
  // A tick never adds or removes uploads.
  for (size_t i = 0; i < uploads_.size(); ++i) uploads_[i]->Tick();
  if (limited && !counted.empty()) {
    ShareUploadBudget(UploadBytesPerSecond(config.bandwidthUp, nodeSendRate), shares);
    for (size_t i = 0; i < counted.size(); ++i) {
      // The tick may have ended this upload. Its share is then not applied, and the next step
      // returns the difference to the pool because the allowances no longer add up to the limit.
      if (counted[i]->status != UploadStatus::kSending) continue;
      counted[i]->allowance = shares[i].allowance;
      counted[i]->budget = shares[i].budget;
      // The new second's bytes go out now rather than at the next tick.
      if (counted[i]->budget > 0 && counted[i]->Connection() != nullptr)
        counted[i]->Connection()->Pump();
    }
  }
  // Comes last because counted holds raw pointers to shells that this call may destroy.
  RemoveClosed();
}

void UploadList::RemoveClosed() {
  // Declared outside the locked block, so the shells are destroyed after the lock is released.
  std::vector<std::unique_ptr<UploadShell>> gone;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      // The comparison is strict: an upload at 30 closed ticks stays, and at 31 it goes.
      if ((*it)->status == UploadStatus::kClosed && (*it)->closedTicks > kClosedKeptTicks) {
        gone.push_back(std::move(*it));
        it = uploads_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::vector<UploadInfo> UploadList::Snapshot() const {
  std::lock_guard<std::mutex> lock(listLock_);
  std::vector<UploadInfo> out;
  out.reserve(uploads_.size());
  for (const auto& u : uploads_)
    out.push_back({u->host, u->name, u->position, u->size, u->status, u->error});
  return out;
}

int UploadList::Sending() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return static_cast<int>(std::count_if(uploads_.begin(), uploads_.end(), [](const auto& u) {
    return u->status == UploadStatus::kSending;
  }));
}

int UploadList::Pushing() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return static_cast<int>(std::count_if(uploads_.begin(), uploads_.end(), [](const auto& u) {
    return u->status == UploadStatus::kPushing;
  }));
}

bool UploadList::Busy() const {
  const int maximum = doc_.Config().maxUploads;
  // A maximum of 0 or less means no limit here, so the list is never busy.
  return maximum > 0 && Sending() >= maximum;
}

EventLoop* UploadList::Loop() { return doc_.Nodes().Loop(); }

std::string UploadList::BindAddress() { return doc_.Nodes().BindAddress(); }

const P2pConfig& UploadList::Config() { return doc_.Config(); }

bool UploadList::OpenForUpload(uint32_t index, UploadFile& file) {
  return doc_.Share().OpenForUpload(index, file);
}

void UploadList::AddAltLocations(std::string_view header, const std::string& sha1) {
  doc_.Share().AddAltLocations(header, sha1);
}

std::string UploadList::AltLocationHeaders(const std::string& sha1, const std::string& host) {
  return doc_.Share().AltLocationHeaders(sha1, host);
}

bool UploadList::HostHasOtherUpload(const UploadShell& self, uint32_t address) {
  // Uploads that are pushing or closed do not count, and self is excluded so that an upload does
  // not block itself.
  return std::any_of(uploads_.begin(), uploads_.end(), [&](const auto& u) {
    return u.get() != &self && u->address == address &&
           (u->status == UploadStatus::kWaiting || u->status == UploadStatus::kSending);
  });
}

bool UploadList::CanOpenConnection() { return doc_.CanOpenConnection(); }

void UploadList::SetHaveUploaded() { doc_.SetHaveUploaded(); }

}  // namespace mirelune
