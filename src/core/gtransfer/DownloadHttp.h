// The HTTP of one download connection without its socket: the range request it sends and the
// reading and judging of the response header it gets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

struct RangeRequest {
  uint32_t fileIndex = 0;
  std::string name;  // as the host gave it
  std::string host;  // dotted
  int port = 0;
  int64_t start = 0;
  int64_t end = 0;    // exclusive
  std::string sha1;   // base32, or empty
  std::vector<std::string> altLocations;  // text forms, at most 5 are sent
  std::string queueId;  // the "X-Queued" value of the host's last queued answer, or empty
};

// "GET /get/<index>/<name> HTTP/1.1", Host, User-Agent, Connection, Range, "X-Queue: 0.1" (we
// take a place in the host's upload queue) and the place's "X-Queued" id when we hold one, and
// with a hash the content URN and the alternate locations, then the blank line. Bytes of the name
// that cannot stand in a request line (controls, space, DEL) are sent %-escaped; the rest as the
// host gave it.
std::string BuildRangeRequest(const RangeRequest& request);

struct ResponseHead {
  int status = 0;
  std::string lower;  // the header lower-cased, for the checks
  bool hasContentRange = false;
  int64_t rangeStart = 0;
  int64_t rangeEnd = 0;  // inclusive, as sent
  int64_t total = 0;     // the content range's total, or the content length, or 0
  std::string urnSha1;   // the content URN's SHA1, upper-case without spaces, or empty
  std::vector<std::string> altLocations;  // the values of every "Alt-Location" header
  // The connection stays open after this answer: HTTP/1.1 unless "Connection: close", HTTP/1.0
  // (or the old "HTTP") only with "Connection: keep-alive".
  bool keepAlive = false;
  // Bytes of the body: the content range's size, else the content length; -1 when unknown (the
  // body then ends with the connection).
  int64_t bodyLength = -1;
  // A busy host's word on when to ask again: "Retry-After" in seconds, -1 when absent (or a date).
  int64_t retryAfter = -1;
  // Its upload queue ("X-Queue: position=N,length=M,limit=L,pollMin=S1,pollMax=S2"): -1 for
  // what is absent; the place's id ("X-Queued", at most 128 bytes) is sent back on the next ask.
  int64_t queuePosition = -1;
  int64_t queueLength = -1;
  int64_t pollMin = -1;
  int64_t pollMax = -1;
  std::string queueId;
};

// The seconds to wait before asking a busy host again: its Retry-After, else its queue's
// pollMin, within 1..3600; -1 when it said neither.
int64_t BusyWait(const ResponseHead& head);

// The head up to and including its blank line. The status line may be "HTTP/1.1 206 ...",
// "HTTP/1.0 200 OK" or the old "HTTP 200 OK". Content-Range reads as "bytes 0-99/1000" or
// "bytes=0-99/1000". nullopt for a head that is not HTTP or holds a negative or overflowing number.
std::optional<ResponseHead> ParseResponseHead(std::string_view head);

// What a good (2xx) answer means for the range asked for [start, end) of a file of fileLength.
enum class RangeVerdict {
  kAccept,          // write into the target (partial file or chunk) from `start`
  kWholeFile,       // the host ignored the range and sends the file from 0: partial file only
  kRefuse,          // wrong range or size: close, the host is not tried again
  kRefuseMayRetry,  // a start other than asked: close, the host may be tried again
};
// The size of the next range to ask a host for, from the rate it sent at so far: about eight
// seconds of its bytes, at least kMinRequest and at most kMaxRequest. A rest of less than half
// kMinRequest after it is asked along with it.
inline constexpr int64_t kMinRequest = int64_t{1} << 20;
inline constexpr int64_t kMaxRequest = int64_t{4} << 20;
int64_t RequestEnd(int64_t start, int64_t targetEnd, double bytesPerSecond);

RangeVerdict JudgeRange(const ResponseHead& head, int64_t start, int64_t end, int64_t fileLength);

}  // namespace mirelune
