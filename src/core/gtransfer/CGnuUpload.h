// The connection of one upload: an accepted socket that brought a request, or one made after a
// push that offers the file with a GIV line. It reads follow-up requests and writes the header
// and the file's range in blocks as the socket takes them, at its write notices, within the
// upload's byte budget when a limit is set. Runs on the window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/net/CAsyncSocket.h"

namespace mirelune {

class UploadShell;

class CGnuUpload : public CAsyncSocket {
 public:
  // Requests are read up to this size; a longer header ends the upload.
  static constexpr size_t kRequestLimit = 4096;
  // The file is read in blocks of this size, and the loop gets its turn back after
  // kBytesPerTurn bytes even while the peer takes everything.
  static constexpr size_t kBlockSize = 65536;
  static constexpr size_t kBytesPerTurn = 1 << 20;

  CGnuUpload(EventLoop& loop, UploadShell& shell);
  ~CGnuUpload() override;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;
  // Switches notices off, ends the sending side and closes the socket; the file closes and the
  // upload's status becomes closed.
  void Close() override;
  // Closes with a reset: for a peer that reads nothing, the unsent bytes (and the end of the
  // stream behind them) would otherwise wait in the system for as long as it keeps its window shut.
  void Abort();

  // Bytes the peer sent beyond the request it came with, read as the start of the next one.
  void HoldRequestText(const std::string& text) { request_ = text; }
  // Writes what a page answer the socket takes now (a page is small: it fits at once).
  void SendText(const std::string& text);
  // Sends header, then the upload's range from its position.
  void StartSending(const std::string& header);
  // Sends what it can now: called at write notices and when the budget was refilled.
  void Pump();
  bool Connected() const { return connected_; }
  // Whether the peer took bytes since the last call (header or file), and whether the last write
  // found the socket full: a peer that reads nothing shows as no progress while waiting.
  bool TakeProgress() { return std::exchange(progressed_, false); }
  bool WaitingForPeer() const { return blocked_; }

 private:
  // A whole request in the text gathered so far is answered.
  void TakeRequest();
  bool FillBuffer();
  void FinishRange();

  UploadShell& shell_;
  std::string request_;
  std::vector<char> buffer_;
  size_t bufferOffset_ = 0;
  size_t bufferLength_ = 0;
  bool bufferIsFile_ = false;  // the buffer holds file bytes (not the header)
  bool pumping_ = false;
  bool connected_ = false;
  bool progressed_ = false;
  bool blocked_ = false;
};

}  // namespace mirelune
