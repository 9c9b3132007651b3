// Scripted peers that hold a server's resources without finishing their part: one that sends a
// request and never reads the answer, and one that sends a request a byte at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/LoopbackSockets.h"

namespace mirelune::test {

// A TCP connection from source (a loopback address) to 127.0.0.1:port that sends `text` at once
// and then reads nothing. Its receive buffer is made as small as the system allows before the
// connect, so the server's writes stall after a few kilobytes. Drip sends one more byte.
class StalledPeer {
 public:
  StalledPeer(const char* source, uint16_t port, std::string_view text) {
    fd_ = BoundSocket(SOCK_STREAM, source, 0);
    if (fd_ < 0) return;
    const int small = 1;  // the kernel rounds it up to its minimum
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        (!text.empty() && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(text.size()))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StalledPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // False once the connection is gone.
  bool Drip(char c) { return fd_ >= 0 && ::send(fd_, &c, 1, MSG_NOSIGNAL) == 1; }
  // The server ended the connection (a FIN or a reset), whatever unread bytes wait here.
  bool EndedByServer() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace mirelune::test
