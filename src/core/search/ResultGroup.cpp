/*
 * Adds hosts to a group; pushing first keeps the mean's divisor above zero.
 */
#include "core/search/ResultGroup.h"

namespace mirelune {

void ResultGroup::AddHost(const DownloadHost* host) {
  hosts.push_back(host);
  changed = true;
  speedTotal += host->speed;
  averageSpeed = static_cast<uint32_t>(speedTotal / hosts.size());
}

}  // namespace mirelune
