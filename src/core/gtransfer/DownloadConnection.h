// One range of one file from one host over HTTP, for a DownloadShell: it connects (directly or
// through the proxy) or takes over a connection the host opened in answer to a push ("GIV"),
// sends its range request, judges the answer, checks the 4096 resumed bytes against the disk,
// writes the body into the shell's partial file or a chunk, measures its speed and gives up on
// silent or slow hosts. It asks for its target (the partial file or a chunk) in ranges of a
// bounded size, and when a host serves less than asked (its Content-Range says so) or the range
// is done, it asks for the next range on the same connection while the host keeps it open.
// Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/gtransfer/ChunkPlan.h"
#include "core/net/CAsyncSocketEx.h"
#include "core/net/CProxyLayer.h"

namespace mirelune {

class DownloadShell;
struct ShellHost;

class DownloadConnection : public CAsyncSocketEx, public RangeHolder {
 public:
  enum class Status { kNew, kConnecting, kRequesting, kReceiving, kClosed };
  static constexpr size_t kReadSize = 16384;
  static constexpr size_t kHeaderLimit = 4096;
  static constexpr int kConnectTicks = 8;
  static constexpr int kRequestTicks = 8;
  static constexpr int kSilentTicks = 10;
  static constexpr int kSlowTicks = 15;

  DownloadConnection(DownloadShell& shell, const ShellHost& host);
  ~DownloadConnection() override;

  // Outgoing: picks a range and connects. False (with the host's error text set) when nothing
  // was started.
  bool Start();
  // A connection the host opened after our push: takes over the handle and sends the request.
  bool StartPushed(int handle);

  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;
  void Close() override;
  // The once-a-second step: speed ring, time-outs.
  void Tick();

  Status GetStatus() const { return status_; }
  bool Pushed() const { return pushed_; }
  uint32_t Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // Bytes of the last 60 seconds (the window the speed is measured over).
  uint64_t WindowBytes() const { return windowSum_; }
  double Speed() const { return elapsed_ == 0 ? 0.0 : static_cast<double>(windowSum_) / elapsed_; }

  // RangeHolder
  double RangeSpeed() const override { return Speed(); }
  bool IsReceiving() const override { return status_ == Status::kReceiving; }
  uint32_t HostAddress() const override { return address_; }
  int64_t HostMeasuredSpeed() const override;
  std::string HostSha1Hash() const override;
  void AllowHostRetry() override;
  void CloseRange() override { Close(); }

 private:
  ShellHost* Host() const;
  void SetStatus(Status status);
  void SetError(const std::string& text);
  void LoseRetry();
  void SendRequest();
  void ReadHeader();
  void HandleHeader(const std::string& head, std::string_view body);
  void ReadBody();
  void Consume(std::string_view data);
  void SendPush();
  // The body of one answer is in: the next range on this connection, or close.
  void ResponseDone();
  // A host that timed out is tried again later, each time after a longer wait.
  void RetryLater(const std::string& error);

  DownloadShell& shell_;
  const uint32_t address_;
  const uint16_t port_;
  Status status_ = Status::kNew;
  bool pushed_ = false;
  CProxyLayer proxy_;
  ByteRange range_;
  std::string header_;
  std::string overlap_;  // the resumed bytes gathered for the comparison
  bool comparing_ = false;
  int64_t bodyLeft_ = -1;  // bytes of the answer's body still to come; -1 up to the close
  bool keepAlive_ = false;
  bool followUp_ = false;  // a later request on the connection: the target is claimed and open
  int elapsed_ = 0;
  std::array<uint64_t, 60> ring_{};
  size_t ringAt_ = 0;
  uint64_t windowSum_ = 0;
  uint64_t thisSecond_ = 0;
  int stateTicks_ = 0;
  int slowTicks_ = 0;
};

}  // namespace mirelune
