// The controller's checks a host must pass before the host cache keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

class HostChecks {
 public:
  virtual ~HostChecks() = default;
  // False only for this servent itself.
  virtual bool IsNotSelf(const std::string& host, int port) const = 0;
  // Addresses in network byte order.
  virtual bool IsHostAllowed(uint32_t address) const = 0;
  virtual bool IsHostBlocked(uint32_t address) const = 0;
};

}  // namespace mirelune
