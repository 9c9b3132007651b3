/*
 * Parses received payloads, without their headers, into structs that own copies of the texts. Each
 * reader first checks the length of the fixed part and returns nullopt if it is too short, then
 * picks fields at fixed offsets and walks the variable rest with FindNul and ReadArea. Damage
 * after the fixed part is treated unevenly: a query whose text has no NUL is refused, while a
 * query hit keeps the results read before the break. SHA1s found in GGEP blocks are turned into
 * Base32 text.
 */
#include "core/gnutella/wire/DescriptorReader.h"

#include <cstring>
#include <string_view>

#include "core/common/Base32.h"
#include "core/gnutella/wire/Descriptor.h"

namespace mirelune {
namespace {

// Offset of the first NUL in [from, end), or end.
size_t FindNul(const uint8_t* p, size_t from, size_t end) {
  // Keeps end - from from wrapping around when from lies past end. The two are equal when, for
  // example, a name's NUL is the last byte before the limit.
  if (from >= end) return end;
  const void* hit = std::memchr(p + from, 0, end - from);
  return hit == nullptr ? end : static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
}

// The texts and GGEP block of an extension area; texts end at a NUL, empty ones are dropped.
ExtensionArea ReadArea(const uint8_t* p, size_t from, size_t to) {
  ExtensionArea area = SplitExtensionArea(p + from, to - from);
  std::vector<std::string> texts;
  for (std::string& t : area.texts) {
    const size_t nul = t.find('\0');
    if (nul != std::string::npos) t.resize(nul);
    if (!t.empty()) texts.push_back(std::move(t));
  }
  area.texts = std::move(texts);
  return area;
}

std::string Sha1Text(const std::array<uint8_t, 20>& sha1) {
  // 20 bytes are 160 bits, so the text has 32 characters, as many as ReadQueryHit cuts from a SHA1
  // URN.
  return Base32Encode(sha1.data(), sha1.size());
}

std::string_view Text(const uint8_t* p, size_t from, size_t to) {
  return {reinterpret_cast<const char*>(p) + from, to - from};
}

}  // namespace

bool IsUltrapeerKilobytes(uint32_t kilobytes) {
  // A power of two has a single bit set: 8 & 7 is 0, while 12 & 11 is 8. Zero would pass that test
  // and is kept out by the lower bound.
  return kilobytes >= 8 && (kilobytes & (kilobytes - 1)) == 0;
}

std::optional<PongPayload> ReadPong(const uint8_t* payload, size_t length) {
  if (length < 14) return std::nullopt;
  PongPayload p;
  p.port = ReadLe16(payload);
  p.address = ReadRaw32(payload + 2);
  p.files = ReadLe32(payload + 6);
  p.kilobytes = ReadLe32(payload + 10);
  if (length > 14 && payload[14] == kGgepMagic) {
    if (const std::optional<GgepBlock> ggep = ReadGgep(payload + 14, length - 14))
      p.ultrapeerSlots = ggep->Find("UP") != nullptr;
  }
  return p;
}

std::optional<ByePayload> ReadBye(const uint8_t* payload, size_t length) {
  if (length < 2) return std::nullopt;
  ByePayload b;
  b.code = ReadLe16(payload);
  const size_t end = FindNul(payload, 2, length);
  // Control characters are dropped and at most 200 bytes kept; a text without a NUL runs to the
  // end of the payload.
  for (size_t i = 2; i < end && b.text.size() < 200; ++i) {
    if (payload[i] >= 0x20 && payload[i] != 0x7F) b.text.push_back(static_cast<char>(payload[i]));
  }
  return b;
}

bool QueryPayload::WantsGgepHashes() const {
  // The hash bit counts only together with the valid bit; failing that, a GGEP "H" in the query
  // asks for hashes too.
  if ((flags & kQueryFlagsValid) && (flags & kQueryFlagGgepHashes)) return true;
  return ggep && ggep->Find("H") != nullptr;
}

std::string QueryPayload::GgepSha1() const {
  if (!ggep) return {};
  const GgepExtension* h = ggep->Find("H");
  if (h == nullptr) return {};
  const std::optional<std::array<uint8_t, 20>> sha1 = ReadGgepSha1(h->data);
  return sha1 ? Sha1Text(*sha1) : std::string();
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
  q.flags = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
  q.text.assign(Text(payload, 2, nul));
  if (nul + 1 < length) {
    ExtensionArea area = ReadArea(payload, nul + 1, length);
    q.extensions = std::move(area.texts);
    q.ggep = std::move(area.ggep);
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
    // A result needs its 8 fixed bytes and both NULs before the limit. On an incomplete one the
    // loop stops with pos still at its start, and the trailer is read from there; count may then
    // exceed results.size().
    if (pos + 8 > limit) break;
    QueryHitResult r;
    r.fileIndex = ReadLe32(payload + pos);
    r.size = ReadLe32(payload + pos + 4);
    const size_t nameEnd = FindNul(payload, pos + 8, limit);
    if (nameEnd == limit) break;
    const size_t extensionEnd = FindNul(payload, nameEnd + 1, limit);
    if (extensionEnd == limit) break;
    r.name.assign(Text(payload, pos + 8, nameEnd));
    ExtensionArea area = ReadArea(payload, nameEnd + 1, extensionEnd);
    r.extensions = std::move(area.texts);
    for (const std::string& e : r.extensions) {
      // 41 is 9 characters of prefix and 32 of Base32; 85 is 13 of prefix and 72 of hash text.
      if (e.size() == 41 && e.find("urn:sha1:") != std::string::npos) {
        r.sha1 = e.substr(9);
      } else if (e.size() == 85 && e.find("urn:bitprint:") != std::string::npos) {
        r.bitprint = e.substr(13);
      }
    }
    // A URN text takes precedence; the GGEP hash only fills the gap.
    if (r.sha1.empty() && area.ggep) {
      if (const GgepExtension* hash = area.ggep->Find("H")) {
        if (const std::optional<std::array<uint8_t, 20>> sha1 = ReadGgepSha1(hash->data))
          r.sha1 = Sha1Text(*sha1);
      }
    }
    h.results.push_back(std::move(r));
    pos = extensionEnd + 1;
  }

  // The trailer follows the last result read.
  const size_t vendorEnd = pos + 4 <= limit ? pos + 4 : limit;
  // With fewer than four bytes left before the servent identifier, the vendor is cut short or
  // stays empty.
  if (pos < vendorEnd) h.vendor.assign(Text(payload, pos, vendorEnd));
  if (pos + 5 <= limit) {
    const uint8_t openSize = payload[pos + 4];
    // A single byte of open data tells only firewalled. With two, a state needs its bit in both:
    // 0x1E and 0x05 mean busy but not firewalled, as bit 0 is missing from the first. Other sizes
    // leave the defaults.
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
