#include "core/gnutella/wire/Ggep.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace mirelune {
namespace {

constexpr uint8_t kFlagLast = 0x80;
constexpr uint8_t kFlagCobs = 0x40;
constexpr uint8_t kFlagDeflate = 0x20;
constexpr uint8_t kFlagReserved = 0x10;
constexpr uint8_t kIdLengthMask = 0x0F;
constexpr size_t kMaxIdLength = 15;

constexpr uint8_t kLengthMore = 0x80;  // on every length byte but the last
constexpr uint8_t kLengthLast = 0x40;  // on the last length byte only
constexpr size_t kMaxLengthBytes = 3;

constexpr char kSeparator = '\x1C';

constexpr uint8_t kHashSha1 = 0x01;
constexpr uint8_t kHashBitprint = 0x02;
constexpr size_t kSha1Bytes = 20;
constexpr size_t kBitprintBytes = 44;  // SHA-1, then the Tiger tree root

// Undoes Consistent Overhead Byte Stuffing: each group is a code byte c (1-255) and c-1 data
// bytes; a group with c < 255 stands for its bytes and a 0x00, except the last group, whose
// zero is the implied end. The encoded form holds no 0x00 at all.
std::optional<std::string> CobsDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    const auto code = static_cast<uint8_t>(in[pos++]);
    if (code == 0) return std::nullopt;
    const size_t run = code - 1u;
    if (run > in.size() - pos) return std::nullopt;
    const std::string_view bytes = in.substr(pos, run);
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    out.append(bytes);
    pos += run;
    if (code != 0xFF && pos < in.size()) out.push_back('\0');
  }
  return out;
}

std::string CobsEncode(std::string_view in) {
  constexpr size_t kNone = std::string::npos;
  std::string out;
  out.reserve(in.size() + in.size() / 254 + 1);
  size_t codeAt = 0;  // where the code byte of the open group goes
  out.push_back('\x01');
  uint8_t code = 1;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\0') {
      out[codeAt] = static_cast<char>(code);
      codeAt = out.size();
      out.push_back('\x01');
      code = 1;
      continue;
    }
    out.push_back(in[i]);
    if (++code == 0xFF) {
      // A full group implies no zero; the next group opens only if bytes remain.
      out[codeAt] = static_cast<char>(code);
      codeAt = kNone;
      if (i + 1 < in.size()) {
        codeAt = out.size();
        out.push_back('\x01');
        code = 1;
      }
    }
  }
  if (codeAt != kNone) out[codeAt] = static_cast<char>(code);
  return out;
}

// True when the two bytes open a zlib (RFC 1950) stream: deflate method, a window of at most
// 32 KiB and the header check.
bool HasZlibHeader(std::string_view in) {
  if (in.size() < 2) return false;
  const auto cmf = static_cast<uint8_t>(in[0]);
  const auto flg = static_cast<uint8_t>(in[1]);
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

// Inflates one whole zlib or raw deflate stream into at most `bound` bytes; nullopt when it is
// corrupt, truncated or inflates past the bound.
std::optional<std::string> InflateStream(std::string_view in, bool raw, size_t bound) {
  z_stream z{};
  if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());  // at most kGgepMaxData bytes
  std::string out;
  int result = Z_OK;
  // One byte past the bound shows an extension that inflates too far.
  const size_t limit = bound + 1;
  while (result == Z_OK && out.size() < limit) {
    const size_t step = std::min(limit - out.size(), std::max<size_t>(4096, out.size()));
    const size_t before = out.size();
    out.resize(before + step);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(step);
    result = inflate(&z, Z_NO_FLUSH);
    out.resize(before + (step - z.avail_out));
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END || out.size() > bound) return std::nullopt;
  return out;
}

// Servents send zlib streams; raw deflate is taken too, also when its first two bytes happen to
// look like a zlib header.
std::optional<std::string> InflateData(std::string_view in, size_t bound) {
  if (HasZlibHeader(in)) {
    if (std::optional<std::string> out = InflateStream(in, false, bound)) return out;
  }
  return InflateStream(in, true, bound);
}

void PutLength(std::string& out, size_t n) {
  if (n >= (1u << 12)) out.push_back(static_cast<char>(kLengthMore | ((n >> 12) & 0x3F)));
  if (n >= (1u << 6)) out.push_back(static_cast<char>(kLengthMore | ((n >> 6) & 0x3F)));
  out.push_back(static_cast<char>(kLengthLast | (n & 0x3F)));
}

bool ValidId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdLength && id.find('\0') == std::string_view::npos;
}

}  // namespace

const GgepExtension* GgepBlock::Find(std::string_view id) const {
  for (const GgepExtension& e : extensions) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::optional<GgepBlock> ReadGgep(const uint8_t* p, size_t length) {
  if (length == 0 || p[0] != kGgepMagic) return std::nullopt;
  const std::string_view in(reinterpret_cast<const char*>(p), length);
  GgepBlock block;
  size_t pos = 1;
  size_t budget = kGgepMaxData;  // for the decoded data of all extensions together
  for (;;) {
    if (pos >= length) return std::nullopt;  // no extension flagged last
    const uint8_t flags = p[pos++];
    if ((flags & kFlagReserved) != 0) return std::nullopt;
    const size_t idLength = flags & kIdLengthMask;
    if (idLength == 0 || idLength > length - pos) return std::nullopt;
    GgepExtension e;
    e.id.assign(in.substr(pos, idLength));
    if (!ValidId(e.id)) return std::nullopt;
    pos += idLength;

    size_t dataLength = 0;
    bool ended = false;
    for (size_t i = 0; i < kMaxLengthBytes && pos < length; ++i) {
      const uint8_t b = p[pos++];
      const uint8_t mark = b & (kLengthMore | kLengthLast);
      if (mark != kLengthMore && mark != kLengthLast) return std::nullopt;
      dataLength = (dataLength << 6) | (b & 0x3F);
      if (mark == kLengthLast) {
        ended = true;
        break;
      }
    }
    if (!ended || dataLength > length - pos) return std::nullopt;
    std::string_view data = in.substr(pos, dataLength);
    pos += dataLength;

    std::optional<std::string> decoded;
    if ((flags & kFlagCobs) != 0) {
      decoded = CobsDecode(data);
      if (!decoded) return std::nullopt;
      data = *decoded;
    }
    if ((flags & kFlagDeflate) != 0) {
      std::optional<std::string> inflated = InflateData(data, budget);
      if (!inflated) return std::nullopt;
      e.data = std::move(*inflated);
    } else {
      e.data.assign(data);
    }
    if (e.data.size() > budget) return std::nullopt;
    budget -= e.data.size();
    block.extensions.push_back(std::move(e));
    if ((flags & kFlagLast) != 0) break;
  }
  block.size = pos;
  return block;
}

std::string WriteGgep(const std::vector<GgepExtension>& extensions, bool noNul) {
  std::string out;
  if (extensions.empty()) return out;
  out.push_back(static_cast<char>(kGgepMagic));
  for (size_t i = 0; i < extensions.size(); ++i) {
    const GgepExtension& e = extensions[i];
    if (!ValidId(e.id)) return {};
    uint8_t flags = static_cast<uint8_t>(e.id.size());
    if (i + 1 == extensions.size()) flags |= kFlagLast;
    std::string encoded;
    std::string_view data = e.data;
    if (noNul && data.find('\0') != std::string_view::npos) {
      encoded = CobsEncode(data);
      data = encoded;
      flags |= kFlagCobs;
    }
    if (data.size() > kGgepMaxData) return {};
    out.push_back(static_cast<char>(flags));
    out += e.id;
    PutLength(out, data.size());
    out += data;
  }
  return out;
}

ExtensionArea SplitExtensionArea(const uint8_t* p, size_t length) {
  ExtensionArea area;
  const std::string_view in(reinterpret_cast<const char*>(p), length);
  size_t pos = 0;
  while (pos < length) {
    if (p[pos] == kGgepMagic) {
      std::optional<GgepBlock> block = ReadGgep(p + pos, length - pos);
      // A block is one item, ended by its own lengths: the search for the next separator starts
      // after it (bytes between its end and that separator belong to nothing and are dropped).
      if (block) pos += block->size;
      if (block && !area.ggep) area.ggep = std::move(block);
      const size_t sep = in.find(kSeparator, pos);
      pos = sep == std::string_view::npos ? length : sep + 1;
      continue;
    }
    const size_t sep = in.find(kSeparator, pos);
    const size_t end = sep == std::string_view::npos ? length : sep;
    if (end > pos) area.texts.emplace_back(in.substr(pos, end - pos));
    pos = end + 1;
  }
  return area;
}

std::string GgepSha1Data(const std::array<uint8_t, 20>& sha1) {
  std::string out(1, static_cast<char>(kHashSha1));
  out.append(reinterpret_cast<const char*>(sha1.data()), sha1.size());
  return out;
}

std::optional<std::array<uint8_t, 20>> ReadGgepSha1(std::string_view data) {
  if (data.empty()) return std::nullopt;
  const auto type = static_cast<uint8_t>(data[0]);
  const size_t need = type == kHashSha1 ? kSha1Bytes : type == kHashBitprint ? kBitprintBytes : 0;
  if (need == 0 || data.size() - 1 < need) return std::nullopt;
  std::array<uint8_t, 20> sha1{};
  std::memcpy(sha1.data(), data.data() + 1, sha1.size());
  return sha1;
}

}  // namespace mirelune
