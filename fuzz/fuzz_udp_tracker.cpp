// UDP tracker datagrams: whatever arrives, a reply is taken only for the transaction and action
// asked for (or an error reply to it), a scrape only with an entry for the hash asked, the peers
// are dotted IPv4 addresses with ports, every cap holds, and bytes past the datagram limit are
// never looked at.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/tracker/UdpTracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  using namespace mirelune::udp_tracker;
  if (size < 1) return 0;
  // The first byte picks the request the datagram is read against; the rest is the datagram.
  const uint32_t action = (data[0] & 4) ? kScrape : (data[0] & 1) ? kAnnounce : kConnect;
  const std::string_view packet = fuzz::AsText(data + 1, size - 1);
  const uint32_t transaction = packet.size() >= 8
                                   ? (static_cast<uint32_t>(static_cast<uint8_t>(packet[4])) << 24 |
                                      static_cast<uint32_t>(static_cast<uint8_t>(packet[5])) << 16 |
                                      static_cast<uint32_t>(static_cast<uint8_t>(packet[6])) << 8 |
                                      static_cast<uint8_t>(packet[7])) ^ (data[0] & 2u)
                                   : 0;
  const Reply r = ParseReply(packet, transaction, action);
  if (r.kind != Reply::Kind::kIgnored) {
    FUZZ_CHECK((data[0] & 2u) == 0);  // another transaction is never taken
    FUZZ_CHECK(packet.size() >= 8);
  }
  if (r.kind == Reply::Kind::kConnected) FUZZ_CHECK(action == kConnect && packet.size() >= 16);
  if (r.kind == Reply::Kind::kScraped)
    FUZZ_CHECK(action == kScrape && packet.size() >= kScrapeReplyHeader + kScrapeEntry &&
               r.scraped.size() == 1);
  else
    FUZZ_CHECK(r.scraped.empty());
  if (r.kind == Reply::Kind::kAnnounced) {
    FUZZ_CHECK(action == kAnnounce && packet.size() >= kAnnounceReplyHeader);
    if (r.announce.interval) FUZZ_CHECK(*r.announce.interval > 0 && *r.announce.interval <= 86400);
    FUZZ_CHECK(r.announce.peers.size() <= (kMaxPacket - kAnnounceReplyHeader) / 6);
    for (const TrackerPeer& p : r.announce.peers) {
      in_addr a{};
      FUZZ_CHECK(::inet_pton(AF_INET, p.address.c_str(), &a) == 1);
      FUZZ_CHECK(p.port != 0);
    }
  } else {
    FUZZ_CHECK(r.announce.peers.empty());
  }
  FUZZ_CHECK(r.message.size() <= 256);
  if (packet.size() > kMaxPacket) {
    const Reply cut = ParseReply(packet.substr(0, kMaxPacket), transaction, action);
    FUZZ_CHECK(cut.kind == r.kind && cut.announce.peers == r.announce.peers &&
               cut.message == r.message && cut.connectionId == r.connectionId);
  }
  return 0;
}
