/*
 * Turns a host name into one IPv4 address, asking the network boundary about the name and again
 * about the address the resolver returns. Resolve is the blocking step; Start runs it on a
 * detached thread and posts the outcome through the gate, so done is called from the loop's post
 * queue.
 */
#include "core/net/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/common/Trace.h"
#include "core/net/EventLoop.h"
#include "core/net/NetBoundary.h"
#include "core/net/SocketError.h"
#include "core/net/SocketTable.h"

namespace mirelune {

int HostLookup::Resolve(const std::string& host, uint32_t* address) {
  *address = 0;
  NetVerdict verdict = CheckHost(host);
  if (!verdict.allowed) {
    Trace("name lookup refused: %s", verdict.error.c_str());
    return kWsaEacces;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    // A zero rc without a list counts as host not found, so 0 is returned only with an address
    // set.
    if (result != nullptr) ::freeaddrinfo(result);
    return rc != 0 ? SocketErrorFromResolver(rc) : kWsaHostNotFound;
  }
  // Copied out before the list is freed; only its first entry is used.
  sockaddr_in in{};
  std::memcpy(&in, result->ai_addr, sizeof in);
  ::freeaddrinfo(result);
  // The resolver may answer anything: the address is checked as well as the name.
  verdict = CheckAddress(in.sin_addr.s_addr);
  if (!verdict.allowed) {
    Trace("name lookup result refused: %s", verdict.error.c_str());
    return kWsaEacces;
  }
  *address = in.sin_addr.s_addr;
  return 0;
}

void HostLookup::Start(std::shared_ptr<LoopGate> gate, std::string host, Done done) {
  auto finish = [gate](Done cb, int error, uint32_t address) {
    gate->With([&](EventLoop& loop) {
      loop.Post([cb = std::move(cb), error, address] { cb(error, address); });
    });
  };
  if (!CheckHost(host).allowed) {
    // Refused without a lookup; still reported later, like any failed lookup.
    uint32_t none = 0;
    finish(std::move(done), Resolve(host, &none), 0);
    return;
  }
  // Shared, so that done survives when the thread cannot be created: the failed lambda takes only
  // its copy of the pointer with it, and the catch block reports kWsaEnobufs through this one.
  auto callback = std::make_shared<Done>(std::move(done));
  try {
    std::thread([host = std::move(host), callback, finish] {
      uint32_t address = 0;
      int error = Resolve(host, &address);
      finish(std::move(*callback), error, address);
    }).detach();
  } catch (const std::system_error&) {
    finish(std::move(*callback), kWsaEnobufs, 0);
  }
}

}  // namespace mirelune
