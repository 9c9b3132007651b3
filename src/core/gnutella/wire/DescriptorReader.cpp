#include "core/gnutella/wire/DescriptorReader.h"

#include <cstring>
#include <string_view>

#include "core/gnutella/wire/Descriptor.h"

namespace mirelune {
namespace {

// Offset of the first NUL in [from, end), or end.
size_t FindNul(const uint8_t* p, size_t from, size_t end) {
  if (from >= end) return end;
  const void* hit = std::memchr(p + from, 0, end - from);
  return hit == nullptr ? end : static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
}

std::vector<std::string> SplitExtensions(std::string_view block) {
  std::vector<std::string> out;
  if (block.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t sep = block.find('\x1C', start);
    out.emplace_back(block.substr(start, sep == std::string_view::npos ? sep : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

std::string_view Text(const uint8_t* p, size_t from, size_t to) {
  return {reinterpret_cast<const char*>(p) + from, to - from};
}

}  // namespace

bool IsUltrapeerKilobytes(uint32_t kilobytes) {
  return kilobytes >= 8 && (kilobytes & (kilobytes - 1)) == 0;
}

std::optional<PongPayload> ReadPong(const uint8_t* payload, size_t length) {
  if (length < 14) return std::nullopt;
  PongPayload p;
  p.port = ReadLe16(payload);
  p.address = ReadRaw32(payload + 2);
  p.files = ReadLe32(payload + 6);
  p.kilobytes = ReadLe32(payload + 10);
  return p;
}

std::optional<PushPayload> ReadPush(const uint8_t* payload, size_t length) {
  if (length < 26) return std::nullopt;
  PushPayload p;
  std::memcpy(p.serventId.data(), payload, 16);
  p.fileIndex = ReadLe32(payload + 16);
  p.address = ReadRaw32(payload + 20);
  p.port = ReadLe16(payload + 24);
  return p;
}

std::optional<QueryPayload> ReadQuery(const uint8_t* payload, size_t length) {
  if (length < 3) return std::nullopt;
  const size_t nul = FindNul(payload, 2, length);
  if (nul == length) return std::nullopt;  // the text does not end inside the payload
  QueryPayload q;
  q.text.assign(Text(payload, 2, nul));
  if (nul + 1 < length) {
    const size_t end = FindNul(payload, nul + 1, length);
    q.extensions = SplitExtensions(Text(payload, nul + 1, end));
  }
  return q;
}

std::optional<QueryHitPayload> ReadQueryHit(const uint8_t* payload, size_t length) {
  if (length < 27) return std::nullopt;
  QueryHitPayload h;
  h.count = payload[0];
  h.port = ReadLe16(payload + 1);
  h.address = ReadRaw32(payload + 3);
  h.speed = ReadLe32(payload + 7);
  const size_t limit = length - 16;  // the servent identifier is never walked into
  std::memcpy(h.serventId.data(), payload + limit, 16);

  size_t pos = 11;
  while (h.results.size() < h.count) {
    if (pos + 8 > limit) break;
    QueryHitResult r;
    r.fileIndex = ReadLe32(payload + pos);
    r.size = ReadLe32(payload + pos + 4);
    const size_t nameEnd = FindNul(payload, pos + 8, limit);
    if (nameEnd == limit) break;
    const size_t extensionEnd = FindNul(payload, nameEnd + 1, limit);
    if (extensionEnd == limit) break;
    r.name.assign(Text(payload, pos + 8, nameEnd));
    r.extensions = SplitExtensions(Text(payload, nameEnd + 1, extensionEnd));
    for (const std::string& e : r.extensions) {
      if (e.size() == 41 && e.find("urn:sha1:") != std::string::npos) {
        r.sha1 = e.substr(9);
      } else if (e.size() == 85 && e.find("urn:bitprint:") != std::string::npos) {
        r.bitprint = e.substr(13);
      }
    }
    h.results.push_back(std::move(r));
    pos = extensionEnd + 1;
  }

  // The trailer follows the last result read.
  const size_t vendorEnd = pos + 4 <= limit ? pos + 4 : limit;
  if (pos < vendorEnd) h.vendor.assign(Text(payload, pos, vendorEnd));
  if (pos + 5 <= limit) {
    const uint8_t openSize = payload[pos + 4];
    if (openSize == 1 && pos + 6 <= limit) {
      h.firewalled = (payload[pos + 5] & 0x01) != 0;
    } else if (openSize == 2 && pos + 7 <= limit) {
      const uint8_t f1 = payload[pos + 5];
      const uint8_t f2 = payload[pos + 6];
      h.firewalled = (f2 & 0x01) && (f1 & 0x01);
      h.busy = (f1 & 0x04) && (f2 & 0x04);
      h.stable = (f1 & 0x08) && (f2 & 0x08);
      h.measuredSpeed = (f1 & 0x10) && (f2 & 0x10);
    }
  }
  return h;
}

}  // namespace mirelune
