/*
 * Drives one upload through waiting, sending, pushing and closed. ParseRequest turns a request
 * into a file, a range and a verdict, then either SendOk hands the header to the connection or
 * Refuse sends a page and closes. PushFile goes the other way and connects out to the peer. Tick,
 * called once a second, enforces the time and speed limits and releases what a closed upload still
 * holds. SetStatus restarts the tick counters and reports to the context, so the error text is set
 * before closing.
 */
#include "core/gtransfer/UploadShell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/CGnuUpload.h"
#include "core/gtransfer/UploadContext.h"
#include "core/gtransfer/UploadRequest.h"
#include "core/gtransfer/UploadResponses.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

constexpr const char* kAlreadyDownloading = "Host Already Downloading";
constexpr const char* kFileNotFound = "File Not Found";

}  // namespace

const char* UploadStatusName(UploadStatus status) {
  switch (status) {
    case UploadStatus::kWaiting:
      return "waiting";
    case UploadStatus::kSending:
      return "sending";
    case UploadStatus::kPushing:
      return "pushing";
    case UploadStatus::kClosed:
      return "closed";
  }
  // Reached just for a value outside the enumerators.
  return "closed";
}

UploadShell::UploadShell(UploadContext& context) : statusTime(std::time(nullptr)), context_(context) {}

UploadShell::~UploadShell() {
  // The connection holds a reference to this shell, so it goes first, while the file and the other
  // members still exist.
  connection_.reset();
  CloseFile();
}

// Takes the handle over even on failure: both failing paths close it here, so the caller must not
// close it again.
bool UploadShell::AttachAccepted(int handle, const std::string& more) {
  EventLoop* loop = context_.Loop();
  if (loop == nullptr) {
    ::close(handle);
    return false;
  }
  connection_ = std::make_unique<CGnuUpload>(*loop, *this);
  if (!connection_->Attach(handle, kFdAllEvents)) {
    ::close(handle);
    connection_.reset();
    return false;
  }
  connection_->HoldRequestText(more);
  return true;
}

// The checks run in a fixed order: find and open the file, compare the hash, read the size,
// resolve the range, then look at the host and the slots. The first that fails decides the answer.
void UploadShell::ParseRequest(const std::string& text) {
  const UploadRequest request = ReadUploadRequest(text);
  index = request.byHash ? context_.FindIndexBySha1(request.sha1) : request.index;
  const std::string requested = request.byHash ? "urn:sha1:" + request.sha1 : request.name;
  // The sign is tested before the cast, since -1 would turn into index 4294967295.
  if (index < 0 || !context_.OpenForUpload(static_cast<uint32_t>(index), file)) {
    Refuse(BuildNotFoundPage(requested), kFileNotFound);
    return;
  }
  name = file.name;
  sha1 = file.sha1;
  if (request.hasUrn) {
    // A differing URN is refused only when our own hash is known; a file without one is served by
    // its index.
    if (!sha1.empty() && request.urn != sha1) {
      Refuse(BuildNotFoundPage(requested), kFileNotFound);
      return;
    }
    for (const std::string& value : request.altLocations) context_.AddAltLocations(value, sha1);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    Refuse(BuildAlreadyDownloadingPage(), std::strerror(errno));
    return;
  }
  // The size comes from the open descriptor, so the range is resolved against the file as it is
  // now.
  size = static_cast<uint64_t>(st.st_size);
  keepAlive = request.keepAlive;
  const UploadRange range = ResolveRange(request, size);
  switch (range.verdict) {
    case UploadRange::Verdict::kUnreadable:
      Refuse(BuildAlreadyDownloadingPage(), kAlreadyDownloading);
      return;
    case UploadRange::Verdict::kUnsatisfiable:
      Refuse(BuildRangeNotSatisfiablePage(size), "Range Not Satisfiable");
      return;
    case UploadRange::Verdict::kWhole:
    case UploadRange::Verdict::kPartial:
      break;
  }
  position = range.position;
  stop = range.stop;
  partial = range.verdict == UploadRange::Verdict::kPartial;

  // Leaves a previous sending state, which would make SendOk return at once, and restarts the
  // counters.
  SetStatus(UploadStatus::kWaiting);
  // A maximum of 0 or less means no slot limit. The host check comes first, so a host with another
  // upload gets that answer even when the slots are full.
  const int maximum = context_.Config().maxUploads;
  if (context_.HostHasOtherUpload(*this, address)) {
    Refuse(BuildAlreadyDownloadingPage(), kAlreadyDownloading);
  } else if (maximum > 0 && context_.SendingCount() >= maximum) {
    Refuse(BuildBusyPage(sha1, context_.AltLocationHeaders(sha1, host)), "No Upload Slots");
  } else {
    SendOk();
  }
  context_.UploadChanged(*this);
}

void UploadShell::SendOk() {
  // Keeps a second header from going out for the same request; `started` has to be false again
  // before the next one.
  if (started || status == UploadStatus::kSending) return;
  OkHeader h;
  h.partial = partial;
  h.position = position;
  // End() turns a stop of 0 into the file size, so the header carries a real end.
  h.stop = End();
  h.size = size;
  h.sha1 = sha1;
  h.close = !keepAlive;
  if (!sha1.empty()) h.altLines = context_.AltLocationHeaders(sha1, host);
  const std::string header = BuildOkHeader(h);
  handshake += header;
  // Set together with the status before StartSending, so code running inside that call already
  // sees a started upload.
  started = true;
  SetStatus(UploadStatus::kSending);
  if (connection_) connection_->StartSending(header);
}

// The page is handed to the connection before Close. Without a connection it is still recorded in
// `handshake`.
void UploadShell::Refuse(const std::string& page, const std::string& errorText) {
  error = errorText;
  handshake += page;
  if (connection_) connection_->SendText(page);
  Close();
}

// Ends the upload without sending a page, unlike Refuse.
void UploadShell::CloseWithError(const char* errorText) {
  error = errorText;
  keepAlive = false;
  Close();
}

// Opens the file just to learn its name, hash and size, then closes it again before connecting.
void UploadShell::PushFile() {
  // A push for a download by hash carries index 0 (or any index): the peer names the file by
  // its urn in the request after our GIV, so an index we do not share still connects back.
  if (index >= 0 && context_.OpenForUpload(static_cast<uint32_t>(index), file)) {
    name = file.name;
    sha1 = file.sha1;
    struct stat st {};
    size = ::fstat(file.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  } else {
    name.clear();
    sha1.clear();
    size = 0;
  }
  if (!context_.CanOpenConnection()) {
    error = "Push Failed";
    return;
  }
  CloseFile();
  connection_.reset();
  EventLoop* loop = context_.Loop();
  if (loop != nullptr) {
    connection_ = std::make_unique<CGnuUpload>(*loop, *this);
    const std::string bind = context_.BindAddress();
    // The socket does not block, so "would block" means the connect is under way and counts as
    // success here; kPushTicks bounds the wait.
    if (connection_->Create(0, SOCK_STREAM, kFdAllEvents, bind.empty() ? nullptr : bind.c_str()) &&
        (connection_->Connect(host.c_str(), port) || GetLastSocketError() == kWsaEwouldblock)) {
      SetStatus(UploadStatus::kPushing);
      return;
    }
  }
  error = "Unable to Connect";
  SetStatus(UploadStatus::kClosed);
  connection_.reset();
}

void UploadShell::Tick() {
  speed.Advance();
  // Gathers changes flagged since the last tick into one report.
  if (changed) {
    context_.UploadChanged(*this);
    changed = false;
  }
  const P2pConfig& config = context_.Config();
  switch (status) {
    case UploadStatus::kWaiting:
      // The count is raised before the test, so with a limit of 15 the sixteenth silent tick
      // closes the upload.
      if (++stateCount > kWaitingTicks) CloseWithError("No Response");
      break;
    case UploadStatus::kSending:
      // Under an upload limit, spends what is left of this second's budget.
      if (config.bandwidthUp != 0 && budget > 0 && connection_) connection_->Pump();
      // Pump can change the status; the checks below apply only to an upload that is still
      // sending.
      if (status != UploadStatus::kSending) break;
      if (connection_ && connection_->TakeProgress()) {
        // Only stalled ticks in a row count. A tick with no progress in which the connection is
        // not waiting for the peer leaves the count as it is.
        stallTicks = 0;
      } else if (connection_ && connection_->WaitingForPeer() && ++stallTicks > kStallTicks) {
        error = "No Response";
        keepAlive = false;
        connection_->Abort();
        break;
      }
      if (config.minUploadSpeed > 0 && speed.Elapsed() != 0) {
        // The division drops the fraction: 2047 bytes count as 1, which is below a minimum of 2.
        if (static_cast<double>(speed.ThisSecond() / 1024) < config.minUploadSpeed) {
          ++slowCount;
        } else {
          slowCount = 0;
        }
        if (slowCount > kSlowTicks) CloseWithError("Below Minimum Speed");
      }
      break;
    case UploadStatus::kPushing:
      // The initial name and size mark a push not yet tried. PushFile replaces the name on both of
      // its paths, so it is not started again each tick.
      if (name == "Unknown" && size == 0) PushFile();
      // The status is tested again because PushFile may just have closed the upload.
      if (status == UploadStatus::kPushing && ++stateCount > kPushTicks) {
        error = "Host Unreachable";
        Close();
      }
      break;
    case UploadStatus::kClosed:
      break;
  }
  // Comes after the minimum speed check, which needs this second's bytes.
  speed.ResetSecond();
  if (status == UploadStatus::kClosed) {
    ++closedTicks;
    // Close leaves the connection object in place; it is destroyed here. Repeating this on later
    // ticks does nothing more.
    connection_.reset();
    CloseFile();
  }
}

// Restarts the counters even when the status stays the same. closedTicks survives only a change to
// closed, so reopening starts it from 0.
void UploadShell::SetStatus(UploadStatus s) {
  status = s;
  stateCount = 0;
  stallTicks = 0;
  statusTime = std::time(nullptr);
  if (s != UploadStatus::kClosed) closedTicks = 0;
  context_.UploadChanged(*this);
}

void UploadShell::Close() {
  if (connection_) {
    connection_->Close();  // closes the file and sets the status
    return;
  }
  CloseFile();
  // Closing twice neither reports again nor moves statusTime.
  if (status != UploadStatus::kClosed) SetStatus(UploadStatus::kClosed);
}

// Can be called repeatedly, as the descriptor becomes -1. The shell's own name, size and hash stay
// for the list.
void UploadShell::CloseFile() {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  file.path.clear();
}

bool UploadShell::HasLiveConnection() const {
  // The object alone proves nothing: it can outlive its socket, or the closed status, until the
  // next Tick.
  return connection_ && connection_->GetSocketHandle() >= 0 && status != UploadStatus::kClosed;
}

}  // namespace mirelune
