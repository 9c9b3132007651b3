// Plain sockets for tests that play a peer on loopback: a TCP connection from a chosen loopback
// address, sockets bound where a test wants them (UDP ones may share a port and broadcast), and
// the header block of an answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace mirelune::test {

// SOCK_STREAM or SOCK_DGRAM bound to address:port (port 0: any) with the address reusable;
// datagram sockets may also broadcast. -1 when the bind fails.
inline int BoundSocket(int type, const char* address, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (type == SOCK_DGRAM) ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (::inet_pton(AF_INET, address, &in.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  return ntohs(in.sin_port);
}

// A UDP port free on every address right now.
inline uint16_t FreeUdpPort() {
  const int fd = BoundSocket(SOCK_DGRAM, "0.0.0.0", 0);
  const uint16_t port = LocalPort(fd);
  ::close(fd);
  return port;
}

// A blocking TCP connection from source (a loopback address) to 127.0.0.1:port, reads timing
// out after ten seconds; -1 when it cannot be made.
inline int ConnectFrom(const char* source, uint16_t port) {
  const int fd = BoundSocket(SOCK_STREAM, source, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives up to and including the first empty line (or until the peer stops).
inline std::string ReadHeaderBlock(int fd) {
  std::string text;
  char c;
  while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text += c;
  return text;
}

}  // namespace mirelune::test
