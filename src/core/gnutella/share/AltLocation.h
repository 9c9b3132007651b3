// An alternate location of a shared file: another servent that offers the same content, in the
// text form carried by "Alt-Location" headers and kept in "GnuHashes.ini".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct AltLocation {
  std::string name;
  uint32_t index = 0;
  std::string sha1;
  std::string host;  // dotted IPv4
  int port = 0;
  std::time_t time = 0;

  // Same host and port, and the same SHA1 or the same name and index.
  bool SameAs(const AltLocation& other) const;
  // Host, name and SHA1 present and a non-zero file index.
  bool Complete() const { return !host.empty() && !name.empty() && !sha1.empty() && index != 0; }
};

// "http://HOST:PORT/get/INDEX/NAME YYYY-MM-DDTHH:MMZ", spaces of the name as "%20", time in UTC.
std::string FormatAltLocation(const AltLocation& location);

// Reads the text form (in any letter case; the result is lower-cased). The SHA1 comes from a
// "uri-res/N2R?urn:sha1:" form only; callers put in the one they know. A missing or implausible
// time gives `now`. nullopt unless the text starts with "http:".
std::optional<AltLocation> ParseAltLocation(std::string_view text, std::time_t now);

}  // namespace mirelune
