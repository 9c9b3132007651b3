// The identity a torrent announces and shakes hands with: its peer id, its port and the event
// text of the first announce.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace mirelune {

class LocalPeerInfo {
 public:
  static constexpr uint16_t kBasePort = 6881;

  // The peer id comes from the current UTC time; the port is basePort + the torrent's index.
  explicit LocalPeerInfo(int torrentIndex, uint16_t basePort = kBasePort);
  LocalPeerInfo(int torrentIndex, uint16_t basePort, std::time_t now);

  // "-QZ0102-" and the day of the month, the hour and the minute (UTC), four digits each.
  static std::string MakePeerId(std::time_t now);

  const std::string& PeerId() const { return peerId_; }
  uint16_t Port() const { return port_; }
  const std::string& EventText() const { return eventText_; }
  const std::string& WorkingDirectory() const { return workingDirectory_; }
  void SetWorkingDirectory(std::string directory) { workingDirectory_ = std::move(directory); }

 private:
  std::string peerId_;
  uint16_t port_;
  std::string eventText_ = "started";
  std::string workingDirectory_;
};

}  // namespace mirelune
