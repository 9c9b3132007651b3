// The controller's uploads: takes the file requests that the incoming-connection dispatcher
// hands over and the pushes that name this servent, runs every upload's tick with the upload
// step of the controller's tick (speeds, the shared-out upload limit), and drops closed uploads
// after a while. Lives on the window thread; the list lock guards the list itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/gnutella/link/IncomingHandoff.h"
#include "core/gtransfer/UploadContext.h"
#include "core/gtransfer/UploadShell.h"

namespace mirelune {

class CGnuDoc;

// One line of the upload list.
struct UploadInfo {
  std::string host;
  std::string name;
  uint64_t position = 0;
  uint64_t size = 0;
  UploadStatus status = UploadStatus::kWaiting;
  std::string error;
};

class UploadList : public IncomingHandoff, private UploadContext {
 public:
  // A closed upload stays listed (with its error text) for this many ticks.
  static constexpr int kClosedKeptTicks = 30;

  explicit UploadList(CGnuDoc& doc);
  ~UploadList() override;
  UploadList(const UploadList&) = delete;
  UploadList& operator=(const UploadList&) = delete;

  long FindIndexBySha1(const std::string& sha1) override;
  bool OnUploadRequest(IncomingConnection& connection, long index) override;
  // A push naming this servent: connect to address:port (network byte order) and offer the
  // file with this index.
  void OnPush(uint32_t address, uint16_t port, uint32_t fileIndex);

  // The controller's upload step: speeds and rates of the sending uploads, every upload's tick,
  // the upload limit shared out among the sending ones. nodeSendRate in bytes per second.
  void Step(double nodeSendRate);

  // Window thread.
  std::vector<UploadInfo> Snapshot() const;
  int Sending() const;
  // Uploads connecting out after a push.
  int Pushing() const;
  // The upload slots are all taken (announced in query hits).
  bool Busy() const;
  // Bytes per second over the sending uploads at the last step.
  uint64_t UploadRate() const { return uploadRate_; }

 private:
  EventLoop* Loop() override;
  std::string BindAddress() override;
  const P2pConfig& Config() override;
  bool OpenForUpload(uint32_t index, UploadFile& file) override;
  void AddAltLocations(std::string_view header, const std::string& sha1) override;
  std::string AltLocationHeaders(const std::string& sha1, const std::string& host) override;
  bool HostHasOtherUpload(const UploadShell& self, uint32_t address) override;
  int SendingCount() override { return Sending(); }
  bool CanOpenConnection() override;
  void UploadChanged(UploadShell&) override {}
  void SetHaveUploaded() override;

  UploadShell& Add();
  void RemoveClosed();

  CGnuDoc& doc_;
  mutable std::mutex listLock_;
  std::vector<std::unique_ptr<UploadShell>> uploads_;
  uint64_t uploadRate_ = 0;
};

}  // namespace mirelune
