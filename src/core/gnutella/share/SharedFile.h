// One file of the share index as the last rescan found it; its index, SHA1 and alternate
// locations live in its hash store entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gnutella/share/HashStore.h"

namespace mirelune {

struct SharedFile {
  std::string name;  // display name, "/" between path parts
  std::string lowerName;
  std::string path;  // full path as on disk
  std::string time;  // "%Y %m %d %H %M %S", local time
  uint64_t size = 0;
  HashEntry* entry = nullptr;  // never null once listed
  std::string sha1;            // empty while unhashed
  bool hashFailed = false;
  std::vector<uint16_t> slots;  // routing slots of its keywords and SHA1
  uint32_t matches = 0;
  uint32_t uploads = 0;

  uint32_t Index() const { return entry->index; }
  // The 32-bit size a query hit carries.
  uint32_t Size32() const { return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }
};

}  // namespace mirelune
