// What an upload needs from its controller: the shared files, the configuration, the other
// uploads and the window thread's loop. The upload list gives the real one; tests give a fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirelune {

class EventLoop;
class P2pConfig;
class UploadShell;
struct UploadFile;

class UploadContext {
 public:
  virtual ~UploadContext() = default;

  // nullptr while no loop is attached (no connection can be made then).
  virtual EventLoop* Loop() = 0;
  // Where outgoing connections bind (empty for the default).
  virtual std::string BindAddress() = 0;
  virtual const P2pConfig& Config() = 0;

  virtual long FindIndexBySha1(const std::string& sha1) = 0;
  virtual bool OpenForUpload(uint32_t index, UploadFile& file) = 0;
  virtual void AddAltLocations(std::string_view header, const std::string& sha1) = 0;
  virtual std::string AltLocationHeaders(const std::string& sha1, const std::string& host) = 0;

  // Another upload than `self` for this address is waiting or sending.
  virtual bool HostHasOtherUpload(const UploadShell& self, uint32_t address) = 0;
  virtual int SendingCount() = 0;
  // A connection may be set up now (fewer than 20 are).
  virtual bool CanOpenConnection() = 0;

  virtual void UploadChanged(UploadShell& upload) = 0;
  // A requested range went out whole.
  virtual void SetHaveUploaded() = 0;
};

}  // namespace mirelune
