/*
 * Carries one HTTP range download over an asynchronous socket, from connecting through requesting
 * and receiving to closed. Start and StartPushed get a range from the shared ChunkPlan,
 * SendRequest asks the host for it, and OnReceive passes incoming bytes to the header or body
 * reader depending on the status. Consume compares the overlap of a resumed range before it writes
 * anything, and ResponseDone may request the next piece on the same socket. Tick supplies the
 * time-outs and the speed window. Outcomes are left in the shell's host record, which decides
 * whether and when the host is tried again.
 */
#include "core/gtransfer/DownloadConnection.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/gnutella/link/NodeManager.h"
#include "core/gnutella/route/GnutellaRouter.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/DownloadHttp.h"
#include "core/gtransfer/DownloadShell.h"
#include "core/net/ProxyConfig.h"
#include "core/net/SocketError.h"

namespace mirelune {

// Only the address and port are kept, not a pointer to the host, so the record is looked up again
// at each use.
DownloadConnection::DownloadConnection(DownloadShell& shell, const ShellHost& host)
    : CAsyncSocketEx(*shell.Doc().Nodes().Loop()),
      shell_(shell),
      address_(host.result.address),
      port_(host.result.port) {}

// The base Close is called by its qualified name, so destruction neither records a speed nor
// notifies the shell.
DownloadConnection::~DownloadConnection() {
  // The layers go before the socket: close while the proxy layer still exists.
  CAsyncSocketEx::Close();
}

// Null when the shell no longer knows this address and port; callers test for that before they
// touch the record.
ShellHost* DownloadConnection::Host() const { return shell_.FindHost(address_, port_); }

int64_t DownloadConnection::HostMeasuredSpeed() const {
  const ShellHost* h = Host();
  return h == nullptr ? 0 : h->measuredSpeed;
}

std::string DownloadConnection::HostSha1Hash() const {
  const ShellHost* h = Host();
  return h == nullptr ? shell_.Sha1() : h->result.sha1;
}

void DownloadConnection::AllowHostRetry() {
  if (ShellHost* h = Host()) h->retryAllowed = true;
}

void DownloadConnection::LoseRetry() {
  if (ShellHost* h = Host()) h->retryAllowed = false;
}

void DownloadConnection::SetError(const std::string& text) {
  if (ShellHost* h = Host()) h->error = text;
}

// Restarting the tick count here gives each state its full time-out.
void DownloadConnection::SetStatus(Status status) {
  status_ = status;
  stateTicks_ = 0;
}

bool DownloadConnection::Start() {
  std::vector<RangeHolder*> all = shell_.Holders();
  // The plan expects the asking connection among `all`, so it is added by hand before it asks for
  // a range.
  all.push_back(this);
  const std::optional<ByteRange> range = shell_.Plan().GetNextRange(*this, all);
  if (!range) return false;
  range_ = *range;
  // The request may end before the range does; the host's last measured speed, 0 without a record,
  // goes into that choice.
  range_.end = RequestEnd(range_.start, range_.end, static_cast<double>(HostMeasuredSpeed()));
  if (ShellHost* h = Host()) h->log.clear();
  SetStatus(Status::kConnecting);
  if (!ApplyProxy(shell_.Doc().GetProxyCode(), proxy_, *this)) {
    SetError("Socket Create Failed");
    return false;
  }
  const std::string& bind = shell_.Doc().Nodes().BindAddress();
  if (!Create(0, SOCK_STREAM, kFdAllEvents, bind.empty() ? nullptr : bind.c_str())) {
    SetError("Socket Create Failed");
    return false;
  }
  // A non-blocking connect normally fails with "would block", which counts as started: OnConnect
  // reports the outcome. On any other failure a push asks the host to connect to us instead.
  if (Connect(DottedAddress(address_).c_str(), port_) ||
      GetLastSocketError() == kWsaEwouldblock)
    return true;
  SendPush();
  SetError("Socket Connect Failed (push sent)");
  return false;
}

// The socket is already connected, so the request goes out without a connecting state. False means
// only that the handle could not be attached; when the plan has no range the connection closes
// itself and returns true.
bool DownloadConnection::StartPushed(int handle) {
  pushed_ = true;
  if (!Attach(handle, kFdAllEvents)) return false;
  std::vector<RangeHolder*> all = shell_.Holders();
  all.push_back(this);
  const std::optional<ByteRange> range = shell_.Plan().GetNextRange(*this, all);
  if (!range) {
    Close();
    return true;
  }
  range_ = *range;
  range_.end = RequestEnd(range_.start, range_.end, static_cast<double>(HostMeasuredSpeed()));
  SendRequest();
  return true;
}

void DownloadConnection::SendPush() {
  const ShellHost* h = Host();
  if (h == nullptr) return;
  // The hop count is held within 1 to 7, so 0 is passed as 1 and 12 as 7.
  shell_.Doc().Router().SendOwnPush(h->result.node, h->result.serventId, h->result.fileIndex,
                                    static_cast<uint8_t>(std::clamp(h->result.hops, 1, 7)));
}

// On an error the status stays kConnecting until Tick passes kConnectTicks, which sends a push and
// schedules a retry.
void DownloadConnection::OnConnect(int error) {
  if (error != 0 || status_ != Status::kConnecting) return;  // the time-out decides
  SendRequest();
}

// Used for the first request and for follow-ups. Without a host record it still sends, with index
// 0 and an empty name.
void DownloadConnection::SendRequest() {
  ShellHost* h = Host();
  RangeRequest r;
  r.fileIndex = h ? h->result.fileIndex : 0;
  r.name = h ? h->result.name : std::string();
  r.host = DottedAddress(address_);
  r.port = port_;
  r.start = range_.start;
  r.end = range_.end;
  r.sha1 = shell_.Sha1();
  if (!r.sha1.empty()) r.altLocations = shell_.AltLocationTexts(address_);
  if (h) r.queueId = h->queueId;
  const std::string request = BuildRangeRequest(r);
  // Logged before sending, so the host's log shows the request even when the send fails.
  if (h) h->log += request;
  // A request of a few hundred bytes fits a fresh socket's buffer; anything else is a failure.
  if (Send(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    Close();
    return;
  }
  SetStatus(Status::kRequesting);
}

void DownloadConnection::OnReceive(int) {
  switch (status_) {
    case Status::kRequesting:
      ReadHeader();
      return;
    case Status::kReceiving:
      ReadBody();
      return;
    default: {
      // Nothing is expected: what arrives is read and dropped.
      char sink[4096];
      while (Receive(sink, sizeof sink) > 0) {
      }
      return;
    }
  }
}

void DownloadConnection::ReadHeader() {
  char buffer[kReadSize];
  const int n = Receive(buffer, sizeof buffer);
  if (n <= 0) return;
  thisSecond_ += static_cast<uint64_t>(n);
  const std::string_view read(buffer, static_cast<size_t>(n));
  const size_t before = header_.size();
  header_.append(read);
  // The search backs up three bytes because the four-byte terminator can be split between reads.
  // With 100 bytes held and its first three at 97 to 99, the search starts at 97 and finds it once
  // the last byte arrives.
  size_t end = header_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  // After an answer on a kept connection, bytes that are no head mean the host sent more than
  // its body said: a new connection starts clean.
  if (end == std::string::npos) {
    if (header_.size() > kHeaderLimit) {
      if (!followUp_) LoseRetry();
      Close();
    }
    return;
  }
  end += 4;
  if (end > kHeaderLimit + 4) {
    if (!followUp_) LoseRetry();
    Close();
    return;
  }
  const std::string head = header_.substr(0, end);
  if (ShellHost* h = Host()) h->log += head;
  // Bytes after the blank line already belong to the body. They are copied out because header_ is
  // cleared next, and handling this answer may lead straight to another request that uses header_
  // again.
  const std::string body = header_.substr(end);
  header_.clear();
  HandleHeader(head, body);
}

void DownloadConnection::HandleHeader(const std::string& head, std::string_view body) {
  const std::optional<ResponseHead> h = ParseResponseHead(head);
  if (!h) {
    SetError("Server Error - 0");
    if (!followUp_) LoseRetry();
    Close();
    return;
  }
  // False means the connection has already been closed, so the caller must return at once.
  auto checkHeader = [&]() {
    // The content URN must name our file; alternate locations feed the download.
    if (h->lower.find("x-gnutella-content-urn: urn:sha1:") == std::string::npos &&
        h->urnSha1.empty())
      return true;
    // With a known hash, a URN header that is present but yields no hash is refused like a wrong
    // one. Without a hash of our own, whatever the host names is accepted.
    if (!shell_.Sha1().empty() && h->urnSha1 != shell_.Sha1()) {
      SetError("Incorrect Hash");
      LoseRetry();
      Close();
      return false;
    }
    for (const std::string& value : h->altLocations) shell_.AddAltLocations(value);
    if (!pushed_) {
      if (const ShellHost* host = Host()) {
        AltLocation self;
        self.name = host->result.name;
        self.index = host->result.fileIndex;
        self.sha1 = h->urnSha1;
        self.host = DottedAddress(address_);
        self.port = port_;
        self.time = std::time(nullptr);
        shell_.AddAltLocation(self);
      }
    }
    return true;
  };
  if (h->status >= 200 && h->status <= 299) {
    if (!checkHeader()) return;
    const RangeVerdict verdict = JudgeRange(*h, range_.start, range_.end, shell_.FileLength());
    // Closes without touching retryAllowed, unlike the plain refusal below, which clears it.
    if (verdict == RangeVerdict::kRefuseMayRetry) {
      Close();
      return;
    }
    if (verdict == RangeVerdict::kRefuse) {
      LoseRetry();
      Close();
      return;
    }
    if (verdict == RangeVerdict::kWholeFile) {
      // The host sends from byte 0: only a partial file still empty can take that.
      if (!Held().partial || shell_.Plan().Completed() != 0) {
        LoseRetry();
        Close();
        return;
      }
      // Nothing is on disk yet, so there is no overlap to compare.
      range_.start = 0;
      range_.resumed = false;
    }
    // A follow-up answer continues the target this connection already opened and claimed. On the
    // first answer the file must be open before ClaimRange, and both must succeed before a byte is
    // written.
    if (!followUp_) {
      std::string error;
      if (!shell_.Plan().OpenTarget(*this, &error)) {
        SetError(error.empty() ? "File Error" : error);
        Close();
        return;
      }
      std::vector<RangeHolder*> all = shell_.Holders();
      if (!shell_.Plan().ClaimRange(*this, all)) {
        Close();
        return;
      }
    }
    comparing_ = range_.resumed;
    // A negative length means the end of the body is not known in advance; Consume then neither
    // trims nor counts down.
    bodyLeft_ = h->bodyLength;
    keepAlive_ = h->keepAlive;
    SetStatus(Status::kReceiving);
    if (ShellHost* host = Host()) {
      // A body has started, so the run of time-outs that lengthens the back-off ends here.
      host->retryWait = 0;
      host->timeouts = 0;
    }
    // An empty body must pass through Consume too: no later read would arrive to end the answer.
    if (!body.empty() || bodyLeft_ == 0) Consume(body);
    return;
  }
  if (h->status >= 400 && h->status <= 499) {
    SetError("File Not Found");
    LoseRetry();
    Close();
    return;
  }
  if (h->status >= 500 && h->status <= 599) {
    if (!checkHeader()) return;
    // A host that says when to come back is asked then (a queued place is kept that way).
    const int64_t wait = BusyWait(*h);
    ShellHost* host = Host();
    // Position 3 in a queue of 10 reads "Queued 3 of 10"; with a negative length only "Queued 3"
    // is shown.
    if (h->queuePosition >= 0) {
      SetError("Queued " + std::to_string(h->queuePosition) +
               (h->queueLength >= 0 ? " of " + std::to_string(h->queueLength) : std::string()));
    } else {
      SetError("Server Busy");
    }
    if (host != nullptr) {
      // Kept for the next request, where SendRequest hands it back to the host.
      host->queueId = h->queueId;
      if (wait > 0) {
        host->retryAllowed = true;
        host->retryWait = static_cast<int>(wait);
      }
    }
    Close();
    return;
  }
  SetError("Server Error - " + std::to_string(h->status));
  LoseRetry();
  Close();
}

void DownloadConnection::ReadBody() {
  char buffer[kReadSize];
  const int n = Receive(buffer, sizeof buffer);
  if (n <= 0) return;
  thisSecond_ += static_cast<uint64_t>(n);
  Consume(std::string_view(buffer, static_cast<size_t>(n)));
}

void DownloadConnection::Consume(std::string_view data) {
  ChunkPlan& plan = shell_.Plan();
  // Only the body of this answer: what follows it would be the next answer's.
  if (bodyLeft_ >= 0) {
    // With 100 bytes left and 150 received, 100 are kept, bodyLeft_ becomes 0 and the answer
    // counts as ended.
    data = data.substr(
        0, static_cast<size_t>(std::min<int64_t>(bodyLeft_, static_cast<int64_t>(data.size()))));
    bodyLeft_ -= static_cast<int64_t>(data.size());
  }
  const bool ended = bodyLeft_ == 0;
  if (comparing_) {
    // The overlap is gathered across reads. With 4000 bytes held and 1460 arriving, 96 complete
    // the 4096 and the other 1364 go on to be written as new data.
    const size_t take = std::min(data.size(), static_cast<size_t>(ChunkPlan::kOverlap) - overlap_.size());
    overlap_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (overlap_.size() < static_cast<size_t>(ChunkPlan::kOverlap)) {
      if (ended) Close();  // an answer shorter than the bytes to compare
      return;
    }
    const ChunkPlan::OverlapCheck check = plan.CompareOverlap(*this, overlap_);
    overlap_.clear();
    comparing_ = false;
    if (check != ChunkPlan::OverlapCheck::kEqual) {
      if (check == ChunkPlan::OverlapCheck::kDifferent) {
        std::vector<RangeHolder*> all = shell_.Holders();
        plan.OverlapDisagreed(*this, all);
      } else {
        SetError("File Error");
      }
      Close();
      return;
    }
    plan.OverlapAgreed(*this);
  }
  // A plan call can close this connection through CloseRange, so the status is tested again before
  // anything is written.
  if (status_ != Status::kReceiving) return;
  if (data.empty()) {
    if (ended) ResponseDone();
    return;
  }
  // Never past the end of the target: a host that sends more than asked writes nothing more.
  const HeldTarget& held = Held();
  // Measured from the plan's own counts on each call, because the end of the target can change
  // while the body is arriving.
  const int64_t room = held.chunk ? held.chunk->FileLength - held.chunk->BytesCompleted
                                  : plan.StopPos() - plan.Completed();
  // A full target is no failure of the host, so it may be used again without waiting.
  if (room <= 0) {
    AllowHostRetry();
    if (ShellHost* h = Host()) h->retryWait = 0;
    Close();
    return;
  }
  if (static_cast<int64_t>(data.size()) > room) data = data.substr(0, static_cast<size_t>(room));
  std::string error;
  if (!plan.Write(*this, data, &error)) {
    SetError(error.empty() ? "File Error" : error);
    Close();
    return;
  }
  // Tested before the end of the answer: a filled target closes the connection even when the host
  // would keep it alive.
  if (plan.TargetFull(*this)) {
    AllowHostRetry();
    if (ShellHost* h = Host()) h->retryWait = 0;
    Close();
    return;
  }
  if (ended) ResponseDone();
}

// Reached when an answer ends before its target is full. On a kept connection the next piece is
// requested at once, otherwise the connection closes.
void DownloadConnection::ResponseDone() {
  const HeldTarget& held = Held();
  AllowHostRetry();
  if (ShellHost* h = Host()) h->retryWait = 0;
  if (!keepAlive_ || (!held.partial && !held.chunk)) {
    Close();  // the shell connects again for the rest
    return;
  }
  const ChunkPlan& plan = shell_.Plan();
  // For a chunk starting at 100000 with length 50000 and 20000 bytes completed, the next request
  // starts at 120000 and can reach at most 150000.
  const int64_t start =
      held.chunk ? held.chunk->StartPos + held.chunk->BytesCompleted : plan.Completed();
  const int64_t targetEnd = held.chunk ? held.chunk->End() : plan.StopPos();
  if (start >= targetEnd) {
    Close();
    return;
  }
  // Not resumed: the new bytes directly follow those this connection just wrote. The size now
  // rests on its current speed, not on the host's recorded one.
  range_ = ByteRange{start, RequestEnd(start, targetEnd, Speed()), false};
  // From now on a bad head no longer costs the host its retry, the target is not claimed again,
  // and a silent host gets no push.
  followUp_ = true;
  header_.clear();
  SendRequest();
}

void DownloadConnection::RetryLater(const std::string& error) {
  SetError(error);
  if (ShellHost* h = Host()) {
    // Raised before the wait is computed, so the first time-out in a row uses BackoffWait(1).
    ++h->timeouts;
    h->retryAllowed = true;
    h->retryWait = DownloadShell::BackoffWait(h->timeouts);
  }
  Close();
}

void DownloadConnection::OnClose(int) {
  // What is still waiting is the end of the body.
  if (status_ == Status::kReceiving || status_ == Status::kRequesting) OnReceive(0);
  Close();
}

// May be called repeatedly, also after a handler has already closed: the status test lets the
// speed be recorded and the shell notified only once.
void DownloadConnection::Close() {
  CAsyncSocketEx::Close();
  if (status_ == Status::kClosed) return;
  // Before the first tick there is no speed to record, and the host keeps its earlier figure.
  if (elapsed_ != 0) {
    if (ShellHost* h = Host()) h->measuredSpeed = static_cast<int64_t>(Speed());
  }
  // Set before the shell is told, so a Close made from within ConnectionClosed returns early.
  SetStatus(Status::kClosed);
  shell_.ConnectionClosed();
}

void DownloadConnection::Tick() {
  if (elapsed_ < 60) ++elapsed_;
  // The oldest second leaves the running sum as the newest enters: a slot of 200 replaced by 500
  // turns a sum of 10000 into 10300 without adding up the ring.
  windowSum_ -= ring_[ringAt_];
  ring_[ringAt_] = thisSecond_;
  windowSum_ += thisSecond_;
  ringAt_ = (ringAt_ + 1) % ring_.size();
  switch (status_) {
    case Status::kConnecting:
      if (++stateTicks_ > kConnectTicks) {
        SendPush();
        RetryLater("Connect Timed Out (push sent)");
      }
      break;
    case Status::kRequesting:
      if (++stateTicks_ > kRequestTicks) {
        // This host has already answered on this socket, so no push is sent.
        if (followUp_) {
          RetryLater("No Response");
          break;
        }
        SendPush();
        RetryLater("No Response (push sent)");
      }
      break;
    case Status::kReceiving: {
      // While receiving, stateTicks_ counts silent seconds in a row; a single byte resets it.
      if (thisSecond_ == 0) {
        if (++stateTicks_ > kSilentTicks) {
          RetryLater("No Response Receiving");
          break;
        }
      } else {
        stateTicks_ = 0;
      }
      const double minimum = shell_.Doc().Config().minDownloadSpeed;
      if (minimum > 0 && elapsed_ != 0) {
        // The minimum is in units of 1024 bytes per second. With a minimum of 5, a second of 4096
        // bytes counts as slow and one of 6144 resets the run; a minimum of 0 turns the test off.
        slowTicks_ = static_cast<double>(thisSecond_) / 1024 < minimum ? slowTicks_ + 1 : 0;
        if (slowTicks_ > kSlowTicks) {
          SetError("Below Minimum Speed");
          Close();
        }
      }
      break;
    }
    default:
      break;
  }
  // Cleared last, because the silence and speed tests above read this second's count.
  thisSecond_ = 0;
}

}  // namespace mirelune
