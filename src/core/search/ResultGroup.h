// The results of one search that are the same file (equal size and SHA1 text; names are not
// compared): their hosts, mean speed and the state of a download of that file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/search/DownloadHost.h"

namespace mirelune {

struct ResultGroup {
  std::string name;  // the first result's name, runs of two spaces reduced to one
  std::string nameLower;
  uint32_t size = 0;  // bytes
  std::string sha1;
  uint32_t averageSpeed = 0;  // mean of the hosts' speeds, integer division
  uint64_t speedTotal = 0;
  std::vector<const DownloadHost*> hosts;  // owned by the search
  bool changed = false;
  bool downloading = false;
  // Taken from a download of the same file.
  bool complete = false;
  bool receiving = false;
  bool stopped = false;
  bool waiting = false;

  const DownloadHost* FirstHost() const { return hosts.empty() ? nullptr : hosts.front(); }
  void AddHost(const DownloadHost* host);
};

}  // namespace mirelune
