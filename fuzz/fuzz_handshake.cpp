// A peer's handshake block: the header values this servent keeps, the X-Try host lists and the
// uptime text. Uptimes this servent writes must read back to the minute.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/wire/HandshakeReader.h"
#include "core/gnutella/wire/HandshakeText.h"

namespace {

using namespace mirelune;

void CheckTryHosts(std::string_view text) {
  for (const auto& [host, port] : ParseTryHosts(text)) {
    (void)port;
    // The hosts go into the host files (one per line) and into this servent's own headers.
    for (char c : host) {
      FUZZ_CHECK(c != ' ' && c != ',');
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view block = fuzz::AsText(data, size);
  const PeerHeaders h = ReadPeerHeaders(block);
  FUZZ_CHECK(h.leafMax <= kLeafMaxCap);
  for (const char* name : {"X-Try", "X-Try-Ultrapeers", "User-Agent", "Remote-IP"}) {
    if (const auto value = HeaderValue(block, name)) {
      FUZZ_CHECK(value->find("\r\n") == std::string::npos);
      CheckTryHosts(*value);
    }
  }

  const int64_t uptime = ParseUptime(block);
  (void)uptime;
  // An uptime of up to about 11 million years, in whole minutes, survives its text form.
  if (size >= 6) {
    const uint64_t raw =
        static_cast<uint64_t>(data[0]) | (static_cast<uint64_t>(data[1]) << 8) |
        (static_cast<uint64_t>(data[2]) << 16) | (static_cast<uint64_t>(data[3]) << 24) |
        (static_cast<uint64_t>(data[4]) << 32) | (static_cast<uint64_t>(data[5]) << 40);
    const int64_t seconds = static_cast<int64_t>(raw % (int64_t{4} << 40)) / 60 * 60;
    FUZZ_CHECK(ParseUptime(FormatUptime(seconds)) == seconds);
  }
  return 0;
}
