// A discovery datagram from the local network, read as a message of either network name and
// handed to the responder: a port it offers is always a real port, and a reply is always a
// well-formed pong of our own.
#include <chrono>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/gnutella/hosts/LanDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string text(fuzz::AsText(data, size));
  for (const char* network : {"GNUTELLA", "MARROWNET"}) {
    if (const auto message = ReadLanMessage(text, network))
      FUZZ_CHECK(message->port >= 0 && message->port <= 65535);
  }
  LanResponder responder;
  const LanResponder::Servent self{"MARROWNET", 6346, false};
  const auto now = LanResponder::Clock::now();
  const LanResponder::Action action = responder.Receive(text, 0x0200007F, self, now);
  FUZZ_CHECK(action.offerPort >= 0 && action.offerPort <= 65535);
  if (action.reply)
    FUZZ_CHECK(*action.reply == BuildLanMessage("MARROWNET", LanMessageKind::kPong, 6346));
  // A second datagram from the same sender within the second is not answered.
  FUZZ_CHECK(!responder.Receive(text, 0x0200007F, self, now).reply);
  return 0;
}
