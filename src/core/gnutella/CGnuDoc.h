// The one entry point of the peer-to-peer side. For now it keeps the preferences the application
// hands it at start-up and ticks; the network parts attach to it as they arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelune {

class CGnuDoc {
 public:
  // `baseDirectory` ends with a path separator; every file of the P2P side lives there.
  explicit CGnuDoc(std::string baseDirectory);
  ~CGnuDoc();
  CGnuDoc(const CGnuDoc&) = delete;
  CGnuDoc& operator=(const CGnuDoc&) = delete;

  void Tick();

  void SetTransferLimits(int maximumDownloads, int maximumUploads);
  void SetTorrentDownloadPath(const std::string& path);
  void SetDownloadPath(const std::string& path);
  void SetAnnouncedAddress(const std::string& address, const std::string& port);
  void SetProxyChoice(int code, const std::string& host, int port, const std::string& user,
                      const std::string& password);
  void AddSharedDirectory(const std::string& path);

  const std::string& BaseDirectory() const { return baseDirectory_; }
  const std::string& DownloadDirectory() const { return downloadDirectory_; }
  const std::string& DownloadPath() const { return downloadPath_; }
  int MaximumDownloads() const { return maximumDownloads_; }
  int MaximumUploads() const { return maximumUploads_; }
  uint32_t ForcedAddress() const { return forcedAddress_; }  // network byte order
  int ForcedPort() const { return forcedPort_; }
  int ProxyCodeValue() const { return proxyCode_; }
  const std::string& ProxyHost() const { return proxyHost_; }
  int ProxyPort() const { return proxyPort_; }
  const std::string& ProxyUser() const { return proxyUser_; }
  const std::string& ProxyPassword() const { return proxyPassword_; }
  const std::vector<std::string>& SharedDirectories() const { return sharedDirectories_; }
  uint64_t TickCount() const { return ticks_; }

 private:
  std::string downloadDirectory_;
  int proxyCode_ = 0;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string baseDirectory_;
  std::string downloadPath_;
  int maximumDownloads_ = 1000;
  int maximumUploads_ = 1000;
  uint32_t forcedAddress_ = 0;
  int forcedPort_ = 0;
  std::vector<std::string> sharedDirectories_;
  uint64_t ticks_ = 0;
};

}  // namespace mirelune
