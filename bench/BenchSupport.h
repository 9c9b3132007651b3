// What several benchmarks share: wall and CPU clocks, the words of the file names a benchmark
// shares and queries for, and a TCP connection to loopback from a chosen source address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelune::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The process's CPU time so far, user and system, all threads.
inline double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// File i is "ARTIST - TITLE i": ten artists by six titles.
inline const std::vector<std::string> kArtists = {"amber",   "cobalt", "delta",  "ember",
                                                  "fjord",   "garnet", "harbor", "indigo",
                                                  "juniper", "kestrel"};
inline const std::vector<std::string> kTitles = {"river",   "morning", "static",
                                                 "lantern", "voyage",  "echo"};

// A blocking TCP socket from `source` (host order, 127/8) connected to 127.0.0.1:port, or -1.
inline int ConnectFrom(uint32_t source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace mirelune::bench
