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
#include <string_view>
#include <vector>

#include "core/common/Sha1.h"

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

// Bencoded text and number, for the torrents the benches make.
inline std::string BencodeText(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
inline std::string BencodeNumber(uint64_t v) { return "i" + std::to_string(v) + "e"; }

// The "pieces" of a torrent of `size` zero bytes in pieces of `pieceLength`.
inline std::string ZeroPieceHashes(uint64_t size, int32_t pieceLength) {
  const int32_t pieces = static_cast<int32_t>((size + pieceLength - 1) / pieceLength);
  const uint64_t last = size - static_cast<uint64_t>(pieces - 1) * pieceLength;
  const std::string zeros(static_cast<size_t>(pieceLength), '\0');
  const Sha1Digest whole = Sha1Of(zeros);
  const Sha1Digest tail = Sha1Of(std::string_view(zeros).substr(0, last));
  std::string hashes;
  for (int32_t i = 0; i < pieces; ++i) {
    const Sha1Digest& d = i + 1 == pieces ? tail : whole;
    hashes.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  return hashes;
}

}  // namespace mirelune::bench
