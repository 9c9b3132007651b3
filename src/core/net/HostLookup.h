// IPv4 name lookups off the window thread: getaddrinfo runs on a short-lived thread and the
// outcome is posted back to the loop, so a slow resolver never stalls the sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mirelune {

class LoopGate;

class HostLookup {
 public:
  // error is 0 and address the first IPv4 address found (network byte order), or error is a
  // socket error (11001..11004, or 10013 when the network boundary refuses the name).
  using Done = std::function<void(int error, uint32_t address)>;

  // Starts a lookup of host; done runs later on the loop behind gate (never inside Start), and
  // not at all when the gate has been shut meanwhile. The name is checked against the network
  // boundary first: a refused name is not looked up.
  static void Start(std::shared_ptr<LoopGate> gate, std::string host, Done done);

  // Blocking lookup for worker threads: the same checks and errors as Start.
  static int Resolve(const std::string& host, uint32_t* address);
};

}  // namespace mirelune
