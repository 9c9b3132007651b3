/*
 * Turns field values into complete descriptors held in byte strings. Each builder settles the
 * payload length first, lets PutDescriptorHeader write the header and then appends the fields in
 * wire order, so the length passed and the bytes appended must agree. Numbers go out
 * little-endian, except addresses, which are copied as they lie, and the query flags word, whose
 * high byte comes first. The functions share no state.
 */
#include "core/gnutella/wire/DescriptorBuilder.h"

#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/GnuIdentity.h"

namespace mirelune {

std::string BuildPing(const Guid& guid, uint8_t ttl) {
  std::string d;
  PutDescriptorHeader(d, guid, kFunctionPing, ttl, 0, 0);
  return d;
}

std::string BuildPong(const Guid& pingGuid, uint8_t ttl, uint16_t port, uint32_t address,
                      uint32_t files, uint32_t kilobytes) {
  std::string d;
  d.reserve(kDescriptorHeaderSize + 14);
  // Port 2, address 4, files 4 and kilobytes 4 make the 14; reusing the ping's GUID lets the pong
  // be matched to it.
  PutDescriptorHeader(d, pingGuid, kFunctionPong, ttl, 0, 14);
  PutLe16(d, port);
  PutRaw32(d, address);
  PutLe32(d, files);
  PutLe32(d, kilobytes);
  return d;
}

std::string BuildPush(const Guid& guid, uint8_t ttl, const Guid& serventId, uint32_t fileIndex,
                      uint32_t address, uint16_t port) {
  std::string d;
  d.reserve(kDescriptorHeaderSize + 26);
  PutDescriptorHeader(d, guid, kFunctionPush, ttl, 0, 26);
  d.append(reinterpret_cast<const char*>(serventId.data()), serventId.size());
  PutLe32(d, fileIndex);
  PutRaw32(d, address);
  PutLe16(d, port);
  return d;
}

std::string BuildQuery(const Guid& guid, uint8_t hops, std::string_view text,
                       const std::vector<std::string>& extensions, uint16_t flags) {
  std::string payload;
  payload.push_back(static_cast<char>(flags >> 8));
  payload.push_back(static_cast<char>(flags & 0xFF));
  payload.append(text);
  payload.push_back('\0');
  // Two extensions a and b become a, 0x1C, b, NUL; with none, the payload ends at the text's own
  // NUL.
  for (size_t i = 0; i < extensions.size(); ++i) {
    payload.append(extensions[i]);
    payload.push_back(i + 1 < extensions.size() ? '\x1C' : '\0');
  }
  std::string d;
  d.reserve(kDescriptorHeaderSize + payload.size());
  PutDescriptorHeader(d, guid, kFunctionQuery, static_cast<uint8_t>(7 - hops), hops,
                      static_cast<uint32_t>(payload.size()));
  d.append(payload);
  return d;
}

uint16_t OwnQueryFlags(bool firewalled) {
  // Gives 0x8800, or 0xC800 when firewalled.
  return static_cast<uint16_t>(0x8000 | 0x0800 | (firewalled ? 0x4000 : 0));
}

std::string BuildBye(const Guid& guid, uint16_t code, std::string_view text) {
  std::string d;
  PutDescriptorHeader(d, guid, kFunctionBye, 1, 0, static_cast<uint32_t>(3 + text.size()));
  PutLe16(d, code);
  d.append(text);
  d.push_back('\0');
  return d;
}

// Name and extension must hold no NUL, because ReadQueryHit finds their ends by it; an empty
// extension still gets its own NUL.
void AppendQueryHitResult(std::string& resultSet, uint32_t fileIndex, uint32_t size,
                          std::string_view name, std::string_view extension) {
  PutLe32(resultSet, fileIndex);
  PutLe32(resultSet, size);
  resultSet.append(name);
  resultSet.push_back('\0');
  resultSet.append(extension);
  resultSet.push_back('\0');
}

std::string BuildQueryHit(const Guid& queryGuid, uint8_t ttl, const QueryHitOrigin& origin,
                          std::string_view resultSet, uint8_t count) {
  // The 36 is 11 bytes before the results (count, port, address, speed) and 25 after: vendor code
  // 4, open-data size 1, flags 2, private data 2, servent identifier 16.
  const uint32_t payloadLength = static_cast<uint32_t>(resultSet.size() + 36);
  std::string d;
  d.reserve(kDescriptorHeaderSize + payloadLength);
  PutDescriptorHeader(d, queryGuid, kFunctionQueryHit, ttl, 0, payloadLength);
  d.push_back(static_cast<char>(count));
  PutLe16(d, origin.port);
  PutRaw32(d, origin.address);
  PutLe32(d, origin.speed);
  d.append(resultSet);
  d.append(kGnuVendorCode, 4);
  d.push_back(2);  // open-data size
  // ReadQueryHit takes a state as true only if its bit is set in both bytes. For busy, uploaded
  // and measured speed flags1 is constant and flags2 carries the state; for firewalled it is the
  // reverse. Busy and firewalled together give 0x1F and 0x05.
  uint8_t flags1 = 0x1E;
  if (origin.firewalled) flags1 |= 0x01;
  uint8_t flags2 = 0x01;
  if (origin.busy) flags2 |= 0x04;
  if (origin.haveUploaded) flags2 |= 0x08;
  if (origin.measuredSpeed) flags2 |= 0x10;
  d.push_back(static_cast<char>(flags1));
  d.push_back(static_cast<char>(flags2));
  d.append(2, '\0');  // private data
  d.append(reinterpret_cast<const char*>(origin.serventId.data()), origin.serventId.size());
  return d;
}

std::string BuildRouteReset(const Guid& guid) {
  std::string d;
  PutDescriptorHeader(d, guid, kFunctionRouteTable, 1, 0, 6);
  d.push_back(0);
  PutLe32(d, 65536);
  d.push_back(2);
  return d;
}

std::string BuildRoutePatch(const Guid& guid, uint8_t sequence, uint8_t sequenceSize,
                            std::string_view data) {
  std::string d;
  // The 5 counts the single-byte fields before the data, which must arrive already deflated, as
  // nothing is compressed here.
  PutDescriptorHeader(d, guid, kFunctionRouteTable, 1, 0, static_cast<uint32_t>(5 + data.size()));
  d.push_back(1);
  d.push_back(static_cast<char>(sequence));
  d.push_back(static_cast<char>(sequenceSize));
  d.push_back(1);  // compressor: deflate
  d.push_back(8);  // entry bits
  d.append(data);
  return d;
}

}  // namespace mirelune
