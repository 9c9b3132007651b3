// One upload as the upload list shows it: the host, the shared file and the range asked for,
// the status and error text, the speed, and its CGnuUpload connection. ParseRequest answers a
// request; PushFile connects out after a push; Tick runs once a second. Everything runs on the
// window thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/gnutella/share/SharedFileIndex.h"
#include "core/gtransfer/TransferSpeed.h"

namespace mirelune {

class CGnuUpload;
class UploadContext;

enum class UploadStatus { kWaiting, kSending, kPushing, kClosed };
const char* UploadStatusName(UploadStatus status);

class UploadShell {
 public:
  // A peer that stays silent this many ticks while a request is awaited is given up, and so is
  // one that takes no byte of the answer for kStallTicks while the socket is full (its slot is
  // free for others then). Ticks in which the upload limit holds the bytes back do not count.
  static constexpr int kWaitingTicks = 15;
  static constexpr int kStallTicks = 20;
  static constexpr int kSlowTicks = 15;
  static constexpr int kPushTicks = 15;

  explicit UploadShell(UploadContext& context);
  ~UploadShell();
  UploadShell(const UploadShell&) = delete;
  UploadShell& operator=(const UploadShell&) = delete;

  // An accepted connection whose request was read already: its socket handle is taken over, and
  // `more` is what the peer sent after the request's blank line.
  bool AttachAccepted(int handle, const std::string& more);
  // Answers a request (the header up to and including its blank line): the file's bytes, or one
  // of the refusing pages, which close the upload.
  void ParseRequest(const std::string& text);
  // Connects to host:port to offer file `index` with a GIV line.
  void PushFile();
  void Tick();

  void SetStatus(UploadStatus status);
  // Closes the connection (when there is one) and the file; the status becomes closed.
  void Close();
  void CloseFile();
  // The byte after the last one to send: the stop, or the size when none was given.
  uint64_t End() const { return stop != 0 ? stop : size; }
  // A range was asked for and went out whole.
  bool RangeDone() const { return started && position >= End(); }
  bool HasLiveConnection() const;
  CGnuUpload* Connection() { return connection_.get(); }
  UploadContext& Context() { return context_; }

  // The host; port 0 for a connection that came in.
  std::string host;
  uint32_t address = 0;  // network byte order
  uint16_t port = 0;
  int pushes = 0;

  // The file.
  long index = -1;
  std::string name = "Unknown";
  uint64_t size = 0;
  std::string sha1;
  UploadFile file;

  // The range: the next byte to send and one past the last (0: the file's end).
  uint64_t position = 0;
  uint64_t stop = 0;
  bool partial = false;  // a Range was asked for
  bool keepAlive = false;
  bool started = false;  // the file's header went out for the current request

  UploadStatus status = UploadStatus::kWaiting;
  std::time_t statusTime = 0;
  int stateCount = 0;
  int slowCount = 0;
  int stallTicks = 0;   // ticks in a row the peer took nothing while bytes waited for it
  int closedTicks = 0;  // ticks spent closed (the list drops it after a while)

  std::string error;
  std::string handshake;

  TransferSpeed speed;
  int64_t allowance = 0;  // bytes per second granted under an upload limit
  int64_t budget = 0;     // bytes left to send this second under it
  bool changed = false;

 private:
  void SendOk();
  void Refuse(const std::string& page, const std::string& errorText);
  void CloseWithError(const char* errorText);

  UploadContext& context_;
  std::unique_ptr<CGnuUpload> connection_;
};

}  // namespace mirelune
