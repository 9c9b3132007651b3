// A TCP port that nobody listens on right now, for a server a test starts.
//
// Ports come from below the kernel's ephemeral range (32768 and up on Linux), at random: a port
// the kernel hands out for an outgoing connection can never take the one a test is about to
// listen on, and two tests running side by side rarely draw the same one. A port is only given
// when TCP and UDP can both bind it on every address right now.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <set>

namespace mirelune::test {

inline bool PortBindable(uint16_t port, int type) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_ANY);
  in.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  ::close(fd);
  return ok;
}

inline uint16_t FreePort() {
  // A port handed out once is not handed out again by this process, even before its server
  // has bound it.
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  static std::set<uint16_t> given;
  std::lock_guard<std::mutex> hold(lock);
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<uint16_t>(range(random));
    if (given.count(port) != 0) continue;
    if (PortBindable(port, SOCK_STREAM) && PortBindable(port, SOCK_DGRAM)) {
      given.insert(port);
      return port;
    }
  }
  // Everything there taken: let the kernel choose.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  ::close(fd);
  return ntohs(in.sin_port);
}

}  // namespace mirelune::test
