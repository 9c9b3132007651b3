// The encrypted handshake as the accepting side reads it. Input: a flags byte, a count byte c
// and c read sizes, then the bytes. With flag 1 the bytes are XORed over what a genuine
// connecting side (fixed keys, no pads) sends, so changes reach every step past the key
// exchange; otherwise they are read as they are. Either way the reader must end done, failed
// or waiting, never read a pad or payload past its limits, and once done hand over the rest.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/bittorrent/wire/MseHandshake.h"

namespace {

using namespace mirelune;

Sha1Digest TheSkey() {
  Sha1Digest d{};
  for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(k * 7);
  return d;
}

std::optional<Sha1Digest> Find(const Sha1Digest& req2) {
  Sha1 h;
  h.Update("req2");
  const Sha1Digest skey = TheSkey();
  h.Update(skey.data(), skey.size());
  if (h.Final() == req2) return skey;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBytes in(data, size);
  const uint8_t flags = in.U8();
  std::vector<size_t> reads(in.U8() % 16);
  for (size_t& r : reads) r = in.U8() + 1;
  std::string stream(in.Rest());

  MseHandshake b = MseHandshake::Responder(Find, MseHandshake::kRc4 | MseHandshake::kPlaintext);
  b.SetPrivateKeyForTest(std::string(20, '\x42'));
  b.SetPadForTest(0);
  b.Start();
  if ((flags & 1) != 0) {
    MseHandshake a = MseHandshake::Initiator(TheSkey(), (flags >> 1) & 3, "payload");
    a.SetPrivateKeyForTest(std::string(20, '\x24'));
    a.SetPadForTest(0);
    a.Start();
    a.Feed(b.PublicKey());
    std::string genuine = a.TakeOutput();
    genuine.resize(std::max(genuine.size(), stream.size()), '\0');
    for (size_t k = 0; k < stream.size(); ++k)
      genuine[k] = static_cast<char>(genuine[k] ^ stream[k]);
    stream = genuine;
  }

  size_t at = 0;
  size_t sent = 0;
  for (size_t next = 0; at < stream.size() && !b.Failed(); ++next) {
    size_t n = reads.empty() ? stream.size() : reads[next % reads.size()];
    n = std::min(n, stream.size() - at);
    b.Feed(std::string_view(stream).substr(at, n));
    at += n;
    sent += b.TakeOutput().size();
  }
  // B answers with its key and nothing else until A's part is read, then with VC, select and pad.
  FUZZ_CHECK(sent == 0 || sent == MseHandshake::kKeyLength ||
             sent == MseHandshake::kKeyLength + 14);
  if (b.Done()) {
    FUZZ_CHECK(sent == MseHandshake::kKeyLength + 14);
    FUZZ_CHECK(b.Selected() == MseHandshake::kRc4 || b.Selected() == MseHandshake::kPlaintext);
    FUZZ_CHECK(b.Skey() == TheSkey());
    FUZZ_CHECK(b.TakeRemainder().size() <= stream.size());
  }
  if (b.Failed()) FUZZ_CHECK(!b.Error().empty());
  return 0;
}
