#include "core/search/DownloadHost.h"

#include <cstdio>
#include <cstring>

namespace mirelune {

std::string DownloadHost::ExtensionText() const {
  std::string text;
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (i > 0) text += " and ";
    text += extensions[i];
  }
  return text;
}

std::string DownloadHost::AddressText() const {
  uint8_t b[4];
  std::memcpy(b, &address, sizeof b);  // network byte order: first byte first
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace mirelune
