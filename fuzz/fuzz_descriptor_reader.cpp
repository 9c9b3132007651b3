// The readers of received descriptor payloads: query, query hit, pong and push. Every input is
// read as each kind; what a reader accepts is built again with the builders this servent sends
// with and must read back the same.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/gnutella/wire/Descriptor.h"
#include "core/gnutella/wire/DescriptorBuilder.h"
#include "core/gnutella/wire/DescriptorReader.h"

namespace {

using namespace mirelune;

// Points into the descriptor, so the string must outlive the pointer; callers keep it in a named
// variable. The readers expect the payload without its header.
const uint8_t* PayloadOf(const std::string& descriptor) {
  return reinterpret_cast<const uint8_t*>(descriptor.data()) + kDescriptorHeaderSize;
}
size_t PayloadLengthOf(const std::string& descriptor) {
  return descriptor.size() - kDescriptorHeaderSize;
}

// Puts the separator between texts only: "a" and "b" become a, 0x1C, b, and an empty list gives an
// empty string.
std::string JoinExtensions(const std::vector<std::string>& extensions) {
  std::string out;
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (i > 0) out.push_back('\x1C');
    out += extensions[i];
  }
  return out;
}

void CheckQuery(const uint8_t* data, size_t size) {
  const auto q = ReadQuery(data, size);
  if (!q) return;
  FUZZ_CHECK(q->text.find('\0') == std::string::npos);
  // Either byte inside an extension would end or split it when the built query is read again, and
  // the comparison below would fail.
  for (const std::string& e : q->extensions) {
    FUZZ_CHECK(e.find('\0') == std::string::npos && e.find('\x1C') == std::string::npos);
  }
  const std::string again = BuildQuery(Guid{}, 0, q->text, q->extensions);
  const auto back = ReadQuery(PayloadOf(again), PayloadLengthOf(again));
  FUZZ_CHECK(back && back->text == q->text && back->extensions == q->extensions);
}

void CheckQueryHit(const uint8_t* data, size_t size) {
  const auto h = ReadQueryHit(data, size);
  if (!h) return;
  // The count is what the sender claims; fewer results may have been readable.
  FUZZ_CHECK(h->results.size() <= h->count);
  FUZZ_CHECK(h->vendor.size() <= 4);
  std::string set;
  for (const QueryHitResult& r : h->results) {
    FUZZ_CHECK(r.name.find('\0') == std::string::npos);
    FUZZ_CHECK(r.sha1.empty() || r.sha1.size() == 32);
    FUZZ_CHECK(r.bitprint.empty() || r.bitprint.size() == 72);
    // Each call appends one encoded result to the same buffer, which BuildQueryHit then takes as a
    // block.
    AppendQueryHitResult(set, r.fileIndex, r.size, r.name, JoinExtensions(r.extensions));
  }
  QueryHitOrigin origin;
  origin.port = h->port;
  origin.address = h->address;
  origin.speed = h->speed;
  origin.firewalled = h->firewalled;
  origin.busy = h->busy;
  origin.haveUploaded = h->stable;
  origin.measuredSpeed = h->measuredSpeed;
  origin.serventId = h->serventId;
  // Passes the number of results actually read, not the claimed one: a hit that claims 5 and
  // yields 3 is rebuilt with 3. The vendor is not handed over, so it is not compared below.
  const std::string again =
      BuildQueryHit(Guid{}, 1, origin, set, static_cast<uint8_t>(h->results.size()));
  const auto back = ReadQueryHit(PayloadOf(again), PayloadLengthOf(again));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->port == h->port && back->address == h->address && back->speed == h->speed);
  FUZZ_CHECK(back->serventId == h->serventId);
  FUZZ_CHECK(back->firewalled == h->firewalled && back->busy == h->busy &&
             back->stable == h->stable && back->measuredSpeed == h->measuredSpeed);
  // Must come before the loop, which indexes both lists with the same i.
  FUZZ_CHECK(back->results.size() == h->results.size());
  for (size_t i = 0; i < h->results.size(); ++i) {
    const QueryHitResult& a = h->results[i];
    const QueryHitResult& b = back->results[i];
    FUZZ_CHECK(a.fileIndex == b.fileIndex && a.size == b.size && a.name == b.name &&
               a.extensions == b.extensions && a.bitprint == b.bitprint);
    // The texts are written again, a GGEP block is not: a hash read only from a GGEP "H" is gone.
    const bool hashInText = std::any_of(a.extensions.begin(), a.extensions.end(), [](const auto& e) {
      // 41 is the 9 characters of "urn:sha1:" plus the 32 of the hash text.
      return e.size() == 41 && e.find("urn:sha1:") != std::string::npos;
    });
    // Without such a text the rebuilt result must have no hash, even if the first reading had one.
    FUZZ_CHECK(hashInText ? a.sha1 == b.sha1 : b.sha1.empty());
  }
}

void CheckPong(const uint8_t* data, size_t size) {
  const auto p = ReadPong(data, size);
  // Checked both ways: 14 bytes are port 2, address 4, files 4 and kilobytes 4. A shorter payload
  // must be refused and a longer one accepted.
  FUZZ_CHECK(p.has_value() == (size >= 14));
  if (!p) return;
  const std::string again = BuildPong(Guid{}, 1, p->port, p->address, p->files, p->kilobytes);
  const auto back = ReadPong(PayloadOf(again), PayloadLengthOf(again));
  FUZZ_CHECK(back && back->port == p->port && back->address == p->address &&
             back->files == p->files && back->kilobytes == p->kilobytes);
}

void CheckPush(const uint8_t* data, size_t size) {
  const auto p = ReadPush(data, size);
  // The fixed part is servent id 16, file index 4, address 4 and port 2, 26 bytes in all; bytes
  // after it must not cause a refusal.
  FUZZ_CHECK(p.has_value() == (size >= 26));
  if (!p) return;
  const std::string again = BuildPush(Guid{}, 1, p->serventId, p->fileIndex, p->address, p->port);
  const auto back = ReadPush(PayloadOf(again), PayloadLengthOf(again));
  FUZZ_CHECK(back && back->serventId == p->serventId && back->fileIndex == p->fileIndex &&
             back->address == p->address && back->port == p->port);
}

}  // namespace

// The four checks are independent: a payload refused as one kind returns from that check only and
// is still tried as the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The payload lies in a buffer of its own size, so a read past it is caught.
  CheckQuery(data, size);
  CheckQueryHit(data, size);
  CheckPong(data, size);
  CheckPush(data, size);
  return 0;
}
