// The aria2c command line of a BitTorrent peer held to loopback: no DHT, local discovery, peer
// exchange or IPv6, listening on 127.0.0.1:port, data in `dir`, log in `log`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelune::test {

inline std::vector<std::string> LoopbackAria2Args(uint16_t port, const std::filesystem::path& dir,
                                                  const std::filesystem::path& log) {
  return {"/usr/bin/aria2c",
          "--enable-dht=false",
          "--enable-dht6=false",
          "--bt-enable-lpd=false",
          "--enable-peer-exchange=false",
          "--disable-ipv6=true",
          "--interface=127.0.0.1",
          "--bt-external-ip=127.0.0.1",
          "--enable-rpc=false",
          "--file-allocation=none",
          "--listen-port=" + std::to_string(port),
          "--summary-interval=0",
          "--console-log-level=warn",
          "--dir=" + dir.string(),
          "--log=" + log.string(),
          "--log-level=notice"};
}

}  // namespace mirelune::test
