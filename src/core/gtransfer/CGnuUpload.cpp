/*
 * Serves a file to one peer over a socket, with status, range and error text held in the shell.
 * OnConnect announces the file on a pushed connection and starts waiting; OnReceive gathers bytes,
 * from which TakeRequest cuts one request for the shell to parse. StartSending loads the answer
 * header, and Pump sends it and then file blocks from FillBuffer while the status is kSending.
 * FinishRange either returns to waiting for the next request or closes. Close resets the
 * connection's state.
 */
#include "core/gtransfer/CGnuUpload.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/Sha1.h"
#include "core/gnutella/P2pConfig.h"
#include "core/gnutella/wire/GnuText.h"
#include "core/gtransfer/UploadContext.h"
#include "core/gtransfer/UploadShell.h"
#include "core/net/SocketError.h"

namespace mirelune {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string UpperHex(const Guid& id) {
  std::string hex = ToHex(id.data(), id.size());
  for (char& c : hex) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  return hex;
}

}  // namespace

CGnuUpload::CGnuUpload(EventLoop& loop, UploadShell& shell) : CAsyncSocket(loop), shell_(shell) {}

// Calls the base class's Close, not the one below, so destruction reports no status change to the
// shell.
CGnuUpload::~CGnuUpload() { CAsyncSocket::Close(); }

void CGnuUpload::OnReceive(int error) {
  if (GetSocketHandle() < 0) return;
  char buffer[kRequestLimit];
  const int n = error != 0 ? -1 : Receive(buffer, static_cast<int>(sizeof buffer));
  // Only a read that would block is harmless here; 0 bytes, meaning the peer closed its side, ends
  // the upload just as a failure does.
  if (n < 0 && error == 0 && GetLastSocketError() == kWsaEwouldblock) return;
  if (n <= 0) {
    shell_.error = "Bad Push";
    Close();
    return;
  }
  // The first bytes of a new request drop the text of an earlier one, so the handshake text does
  // not grow with every range on a kept connection.
  if (request_.empty() && shell_.handshake.find("GET /get/") != std::string::npos)
    shell_.handshake.clear();
  shell_.handshake.append(buffer, static_cast<size_t>(n));
  request_.append(buffer, static_cast<size_t>(n));
  TakeRequest();
}

void CGnuUpload::TakeRequest() {
  if (GetSocketHandle() < 0) return;
  const size_t end = request_.find("\r\n\r\n");
  // One request at a time: what comes while the file goes out waits for the range's end, and
  // a header that does not end within the limit ends the upload.
  if (end == std::string::npos || shell_.status == UploadStatus::kSending) {
    if (request_.size() > kRequestLimit) {
      shell_.error = "Bad Push";
      Close();
    }
    return;
  }
  // In any other state the complete request stays in request_ for a later call.
  if (shell_.status != UploadStatus::kWaiting) return;
  // The 4 takes in the blank line; bytes behind it stay in request_ as the start of the next
  // request.
  const std::string text = request_.substr(0, end + 4);
  request_.erase(0, end + 4);
  if (!StartsWith(text, "GET /get/") && !StartsWith(text, "GET /uri-res/")) {
    shell_.error = "Bad Push";
    Close();
    return;
  }
  std::string peer;
  unsigned peerPort = 0;
  if (GetPeerName(&peer, &peerPort)) {
    shell_.host = peer;
    shell_.address = ParseDottedAddress(peer).value_or(0);
  }
  shell_.port = 0;
  shell_.ParseRequest(text);
}

void CGnuUpload::OnSend(int) { Pump(); }

void CGnuUpload::OnConnect(int error) {
  // A failed connect is left to the push time-out.
  if (error != 0 || shell_.status != UploadStatus::kPushing) return;
  connected_ = true;
  const std::string giv = "GIV " + std::to_string(shell_.index) + ":" +
                          UpperHex(shell_.Context().Config().clientId) + "/" + shell_.name +
                          "\n\n";
  SendText(giv);
  shell_.SetStatus(UploadStatus::kWaiting);
  shell_.handshake = giv;
}

void CGnuUpload::OnClose(int) {
  if (shell_.error.empty()) shell_.error = "Remotely Canceled";
  Close();
}

void CGnuUpload::Close() {
  if (GetSocketHandle() >= 0) {
    // Bytes the peer sent and nobody read would turn the close into a reset, which can cost the
    // peer the end of the answer.
    char sink[4096];
    // Reads at most 16 * 4096 = 65536 bytes, so a peer that keeps sending cannot hold up the
    // close.
    for (int i = 0; i < 16 && Receive(sink, static_cast<int>(sizeof sink)) > 0; ++i) {
    }
    ShutDown(SHUT_WR);
    CAsyncSocket::Close();
  }
  connected_ = false;
  blocked_ = progressed_ = false;
  bufferOffset_ = bufferLength_ = 0;
  request_.clear();
  shell_.CloseFile();
  // Comes last, after the buffers and the file are released, and is skipped when already closed,
  // so a repeated Close does not announce it twice.
  if (shell_.status != UploadStatus::kClosed) shell_.SetStatus(UploadStatus::kClosed);
}

void CGnuUpload::Abort() {
  if (GetSocketHandle() >= 0) {
    // Lingering for zero seconds makes the close discard unsent data and reset the connection. It
    // has to be set while the socket is still open.
    const linger now{1, 0};
    ::setsockopt(GetSocketHandle(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Close();
}

void CGnuUpload::SendText(const std::string& text) {
  if (GetSocketHandle() < 0 || text.empty()) return;
  Send(text.data(), static_cast<int>(text.size()));
}

// Replaces whatever buffer_ held. The status must already be kSending, or Pump leaves the header
// unsent.
void CGnuUpload::StartSending(const std::string& header) {
  buffer_.assign(header.begin(), header.end());
  bufferOffset_ = 0;
  bufferLength_ = header.size();
  bufferIsFile_ = false;
  Pump();
}

void CGnuUpload::Pump() {
  // The flag stops a nested call, for example from a status change inside the loop, from sending
  // out of the same buffer.
  if (pumping_ || GetSocketHandle() < 0) return;
  pumping_ = true;
  size_t turn = 0;
  while (shell_.status == UploadStatus::kSending) {
    // The buffer is emptied before the range is checked, so the header goes out even when the
    // range has no bytes.
    if (bufferOffset_ == bufferLength_) {
      if (shell_.position >= shell_.End()) {
        FinishRange();
        break;
      }
      if (!FillBuffer()) break;
    }
    const int n = Send(buffer_.data() + bufferOffset_,
                       static_cast<int>(bufferLength_ - bufferOffset_));
    // Tested before the general failure below, since a full socket buffer also gives a negative n
    // but must not end the upload.
    if (n < 0 && GetLastSocketError() == kWsaEwouldblock) {
      blocked_ = true;
      break;  // OnSend goes on
    }
    if (n <= 0) {
      shell_.error = "Remotely Canceled";
      Close();
      break;
    }
    blocked_ = false;
    progressed_ = true;
    bufferOffset_ += static_cast<size_t>(n);
    // Header bytes do not move the file position: after a 200-byte header and 1000 file bytes,
    // position has grown by 1000.
    if (bufferIsFile_) {
      shell_.position += static_cast<uint64_t>(n);
      shell_.speed.Add(static_cast<uint64_t>(n));
    }
    shell_.changed = true;
    turn += static_cast<size_t>(n);
    if (turn >= kBytesPerTurn) {
      // The peer takes everything: let the loop serve the others before going on.
      PostToSelf([](CAsyncSocket& self) { static_cast<CGnuUpload&>(self).Pump(); });
      break;
    }
  }
  pumping_ = false;
}

// Needs position below End(), which Pump checks first; otherwise the unsigned subtraction would
// wrap. On false, Pump stops, either to wait for budget or because the upload was closed.
bool CGnuUpload::FillBuffer() {
  const uint64_t left = shell_.End() - shell_.position;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, left));
  const bool limited = shell_.Context().Config().bandwidthUp != 0;
  if (limited) {
    if (shell_.budget < 1) return false;  // the next second's budget wakes it
    want = static_cast<size_t>(std::min<uint64_t>(want, static_cast<uint64_t>(shell_.budget)));
  }
  if (buffer_.size() < kBlockSize) buffer_.resize(kBlockSize);
  ssize_t got;
  do {
    got = ::pread(shell_.file.fd, buffer_.data(), want, static_cast<off_t>(shell_.position));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // A read error, or a file that became shorter than it was when the range was promised.
    if (got < 0) shell_.error = std::strerror(errno);
    Close();
    return false;
  }
  // Charged when read, not when sent, so a block that goes out in several partial sends is counted
  // once.
  if (limited) shell_.budget -= got;
  bufferOffset_ = 0;
  bufferLength_ = static_cast<size_t>(got);
  bufferIsFile_ = true;
  return true;
}

void CGnuUpload::FinishRange() {
  shell_.Context().SetHaveUploaded();
  shell_.started = false;
  if (shell_.keepAlive) {
    // Pump is still running here with pumping_ set, so an answer started directly would find its
    // own Pump call refused; the posted call runs after the flag is cleared.
    shell_.SetStatus(UploadStatus::kWaiting);
    // A request that came while the range went out is answered now.
    PostToSelf([](CAsyncSocket& self) { static_cast<CGnuUpload&>(self).TakeRequest(); });
    return;
  }
  Close();
}

}  // namespace mirelune
