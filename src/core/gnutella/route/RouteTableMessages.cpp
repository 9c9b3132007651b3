/*
 * The table becomes one compressed stream, cut into numbered patches behind a reset. Any failure
 * returns an empty list, so a caller never gets part of a sequence.
 */
#include "core/gnutella/route/RouteTableMessages.h"

#include <zlib.h>

#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/route/QueryRoutingHash.h"

namespace mirelune {

std::vector<std::string> BuildRouteTableMessages(const std::vector<uint8_t>& table) {
  if (table.size() != kQueryRoutingSlots) return {};
  std::string entries(table.size(), '\0');
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] != 0) entries[i] = static_cast<char>(0xFF);  // -1: infinity 2 becomes 1
  }
  // compressBound gives room for the worst case; compress2 then overwrites `length` with the size
  // really used.
  uLongf length = compressBound(static_cast<uLong>(entries.size()));
  std::string compressed(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
                reinterpret_cast<const Bytef*>(entries.data()), static_cast<uLong>(entries.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return {};
  compressed.resize(length);
  // Rounds up: 2500 compressed bytes make 3 pieces of 1024, 1024 and 452. Piece number and count
  // each travel as one byte, hence the limit of 255.
  const size_t pieces = (compressed.size() + kPatchPieceBytes - 1) / kPatchPieceBytes;
  if (pieces == 0 || pieces > 255) return {};
  std::vector<std::string> out;
  Guid guid;
  if (!NewGuid(&guid)) return {};
  out.push_back(BuildRouteReset(guid));
  for (size_t i = 0; i < pieces; ++i) {
    if (!NewGuid(&guid)) return {};
    out.push_back(BuildRoutePatch(
        guid, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(pieces),
        std::string_view(compressed).substr(i * kPatchPieceBytes, kPatchPieceBytes)));
  }
  return out;
}

std::optional<std::string> InflatePatch(const std::string& data, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out(limit, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH the whole stream must fit in `out`. Truncated input or output beyond `limit`
  // ends with a result other than Z_STREAM_END, and inflateEnd runs before that is tested so the
  // state is freed either way.
  const int result = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace mirelune
