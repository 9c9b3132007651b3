// What a servent asks of an upload in its "GET /get/..." or "GET /uri-res/..." request, read from
// the header text alone (no files, no sockets), and what its Range header means for a file of a
// given size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

// How the first "Range: bytes=" value was written: "a-", "a-b", "-n", unreadable, or absent.
enum class RangeForm { kNone, kFrom, kFromTo, kSuffix, kUnreadable };

struct UploadRequest {
  bool byHash = false;   // "get /uri-res/n2r?urn:sha1:" occurs: the index comes from sha1
  std::string sha1;      // upper case; empty when the hash did not end with " http"
  long index = -1;       // from "get /get/N/"; -1 when missing, negative or beyond 32 bits
  std::string name;      // the requested name (lower case, "%20" read as spaces)
  bool hasUrn = false;   // an "X-Gnutella-Content-URN: urn:sha1:" header came
  std::string urn;       // its value, trimmed and upper case
  std::vector<std::string> altLocations;  // every "Alt-Location:" value, lower case
  bool keepAlive = false;
  RangeForm range = RangeForm::kNone;
  uint64_t first = 0;  // kFrom, kFromTo: the first byte; kSuffix: the byte count
  uint64_t last = 0;   // kFromTo: the last byte
};

UploadRequest ReadUploadRequest(std::string_view text);

// The bytes to send of a file of `size` bytes.
struct UploadRange {
  enum class Verdict { kWhole, kPartial, kUnsatisfiable, kUnreadable };
  Verdict verdict = Verdict::kWhole;
  uint64_t position = 0;
  uint64_t stop = 0;  // one past the last byte; 0 for the whole file
};

// A range ending past the file is cut at its end; one starting at or past it is unsatisfiable;
// a first byte after the last is unreadable.
UploadRange ResolveRange(const UploadRequest& request, uint64_t size);

}  // namespace mirelune
