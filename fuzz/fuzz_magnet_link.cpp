// Magnet links as a user or another program may hand them over, and the extension messages a
// peer may send: whatever the bytes, a link is taken only within its caps, every error has a
// reason, a metadata message's data lies inside the payload, and a peer exchange list keeps at
// most 50 peers a side and comes back the same when built again.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/bittorrent/meta/MagnetLink.h"
#include "core/bittorrent/wire/MetadataWire.h"
#include "core/bittorrent/wire/PexMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const std::string_view text = fuzz::AsText(data, size);
  std::string error;
  const std::optional<MagnetLink> link = MagnetLink::Parse(text, &error);
  if (link) {
    FUZZ_CHECK(size <= MagnetLink::kMaxLength);
    FUZZ_CHECK(link->trackers.size() <= MagnetLink::kMaxTrackers);
    FUZZ_CHECK(link->peers.size() <= MagnetLink::kMaxPeers);
    FUZZ_CHECK(link->HexHash().size() == 40);
    FUZZ_CHECK(MagnetLink::Looks(text));
  } else {
    FUZZ_CHECK(!error.empty());
  }
  if (const std::optional<ExtensionHandshake> h = ExtensionWire::ParseHandshake(text))
    FUZZ_CHECK(h->utMetadataId >= 0);
  if (const std::optional<MetadataMessage> m = ExtensionWire::ParseMetadata(text)) {
    if (m->type == MetadataMessage::Type::kData && !m->data.empty()) {
      FUZZ_CHECK(m->data.data() >= text.data() &&
                 m->data.data() + m->data.size() <= text.data() + text.size());
    }
  }
  if (const std::optional<PexMessage> pex = PexWire::Parse(text)) {
    FUZZ_CHECK(pex->added.size() <= PexWire::kMaxPeers);
    FUZZ_CHECK(pex->dropped.size() <= PexWire::kMaxPeers);
    const std::string again = PexWire::Build(1, pex->added, pex->dropped);
    const std::optional<PexMessage> back = PexWire::Parse(std::string_view(again).substr(6));
    FUZZ_CHECK(back && back->added == pex->added && back->dropped == pex->dropped);
  }
  return 0;
}
