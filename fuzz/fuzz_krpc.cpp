// DHT datagrams: whatever arrives, a message is taken only with every bound holding (ids of 20
// bytes, whole compact entries, capped lists and strings), and what was taken encodes back to
// a message that reads the same.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/dht/Krpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune::dht;
  const std::string_view packet = mirelune::fuzz::AsText(data, size);
  const std::optional<Message> m = Parse(packet);
  if (!m) return 0;
  FUZZ_CHECK(size <= kMaxPacket);
  FUZZ_CHECK(m->transaction.size() <= 16);
  FUZZ_CHECK(m->nodes.size() <= kMaxNodes);
  FUZZ_CHECK(m->values.size() <= kMaxValues);
  FUZZ_CHECK(m->token.size() <= 64);
  FUZZ_CHECK(m->errorText.size() <= 256);
  std::string again;
  switch (m->kind) {
    case Message::Kind::kReply:
      again = EncodeReply(m->transaction, m->id, m->nodes, m->token, m->values);
      break;
    case Message::Kind::kError:
      again = EncodeError(m->transaction, m->errorCode, m->errorText);
      break;
    case Message::Kind::kQuery:
      if (m->method == Method::kGetPeers) again = EncodeGetPeers(m->transaction, m->id, m->infoHash);
      break;
  }
  if (again.empty()) return 0;
  const std::optional<Message> back = Parse(again);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->kind == m->kind && back->transaction == m->transaction);
  FUZZ_CHECK(back->nodes == m->nodes && back->values == m->values && back->token == m->token);
  return 0;
}
