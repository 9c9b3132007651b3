/*
 * Writes the text of one range request and turns the head of the answer into numbers a download
 * can act on. These are pure functions on text with no shared state. ParseResponseHead lower-cases
 * the head once, looks up each header in that copy and gives up on the whole head when a length or
 * range cannot be read. The ResponseHead it fills is what JudgeRange and BusyWait decide from,
 * while RequestEnd sizes the range that BuildRangeRequest then puts into words.
 */
#include "core/gtransfer/DownloadHttp.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/gnutella/wire/GnuIdentity.h"
#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

// A decimal number at text[at...]; nullopt when there is none or it overflows.
std::optional<int64_t> ReadNumber(std::string_view text, size_t* at) {
  // Works on a copy of the position: *at moves past the last digit only on success. A sign is not
  // a digit, so a negative number gives nullopt.
  size_t i = *at;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const int digit = text[i] - '0';
    // Tested before multiplying, so v never overflows: after 922337203685477580 a digit 7 still
    // fits (the largest int64_t), a digit 8 is refused.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
    ++i;
  }
  *at = i;
  return v;
}

// The values of every header `name` (lower-case, without the colon) of a lower-cased head.
std::vector<std::string_view> Values(std::string_view lower, std::string_view original,
                                     std::string_view name) {
  std::vector<std::string_view> values;
  // The leading line break ties the match to the start of a line, so a name inside another
  // header's value is not found. Positions found in `lower` cut `original`, so both must have the
  // same length; the views returned live only as long as `original`.
  const std::string key = "\r\n" + std::string(name) + ":";
  size_t at = 0;
  while ((at = lower.find(key, at)) != std::string_view::npos) {
    size_t start = at + key.size();
    size_t end = lower.find("\r\n", start);
    if (end == std::string_view::npos) end = lower.size();
    while (start < end && (original[start] == ' ' || original[start] == '\t')) ++start;
    values.push_back(original.substr(start, end - start));
    // Goes on at the line break that ended this value, because the next header's key begins with
    // that same break.
    at = end;
  }
  return values;
}

}  // namespace

std::string BuildRangeRequest(const RangeRequest& r) {
  std::string name;
  for (const char c : r.name) {
    const auto u = static_cast<unsigned char>(c);
    // A space or line break would end the name or the request line early, so a space goes out as
    // "%20". The unsigned cast keeps bytes from 0x80 up out of the control range.
    if (u <= 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 0x0F];
    } else {
      name += c;
    }
  }
  std::string s = "GET /get/" + std::to_string(r.fileIndex) + "/" + name + " HTTP/1.1\r\n";
  s += "Host: " + r.host + ":" + std::to_string(r.port) + "\r\n";
  s += std::string("User-Agent: ") + kGnuAgent + "\r\n";
  s += "Connection: Keep-Alive\r\n";
  // `end` is exclusive but the header's last byte is inclusive: 0 and 1048576 become
  // "bytes=0-1048575".
  s += "Range: bytes=" + std::to_string(r.start) + "-" + std::to_string(r.end - 1) + "\r\n";
  s += "X-Queue: 0.1\r\n";
  if (!r.queueId.empty()) s += "X-Queued: " + r.queueId + "\r\n";
  if (!r.sha1.empty()) {
    s += "X-Gnutella-Content-URN: urn:sha1:" + r.sha1 + "\r\n";
    for (size_t i = 0; i < r.altLocations.size() && i < 5; ++i)
      s += "Alt-Location: " + r.altLocations[i] + "\r\n";
  }
  s += "\r\n";
  return s;
}

std::optional<ResponseHead> ParseResponseHead(std::string_view head) {
  if (head.substr(0, 5) != "HTTP/" && head.substr(0, 5) != "HTTP ") return std::nullopt;
  ResponseHead h;
  h.lower = ToLower(head);
  // The status is the number after the first space. Without a space the position is npos, which
  // ReadNumber answers with nullopt.
  size_t at = head.find(' ');
  const std::optional<int64_t> status = ReadNumber(head, &at);
  if (!status || *status > 999) return std::nullopt;
  h.status = static_cast<int>(*status);

  const std::vector<std::string_view> ranges = Values(h.lower, h.lower, "content-range");
  if (!ranges.empty()) {
    std::string range(ranges.front());
    // After this "bytes=0-99/1000" and "bytes 0-99/1000" read alike, since ReadNumber skips the
    // space.
    for (char& c : range) {
      if (c == '=') c = ' ';
    }
    size_t i = range.find("bytes");
    if (i == std::string::npos) return std::nullopt;
    i += 5;
    const std::optional<int64_t> first = ReadNumber(range, &i);
    if (!first || i >= range.size() || range[i] != '-') return std::nullopt;
    ++i;
    const std::optional<int64_t> last = ReadNumber(range, &i);
    if (!last || i >= range.size() || range[i] != '/') return std::nullopt;
    ++i;
    const std::optional<int64_t> total = ReadNumber(range, &i);
    if (!total) return std::nullopt;
    h.hasContentRange = true;
    h.rangeStart = *first;
    h.rangeEnd = *last;
    h.total = *total;
    // 0-99 gives 100 bytes. A range that ends before it starts leaves the length at -1, and
    // JudgeRange refuses it.
    if (*last >= *first) h.bodyLength = *last - *first + 1;
  }
  const std::vector<std::string_view> lengths = Values(h.lower, h.lower, "content-length");
  if (!lengths.empty()) {
    size_t i = 0;
    const std::optional<int64_t> length = ReadNumber(lengths.front(), &i);
    if (!length) return std::nullopt;
    // With a content range the length header must still be readable, but its value is not used:
    // the range knows the file's total, the length only this body.
    if (!h.hasContentRange) {
      h.total = *length;
      h.bodyLength = *length;
    }
  }
  const std::vector<std::string_view> connection = Values(h.lower, h.lower, "connection");
  const bool close = !connection.empty() && connection.front().find("close") != std::string::npos;
  const bool keep =
      !connection.empty() && connection.front().find("keep-alive") != std::string::npos;
  h.keepAlive = head.substr(0, 8) == "HTTP/1.1" ? !close : keep && !close;
  const std::vector<std::string_view> urns = Values(h.lower, head, "x-gnutella-content-urn");
  if (!urns.empty()) {
    const std::string lowerUrn = ToLower(urns.front());
    const size_t sha = lowerUrn.find("urn:sha1:");
    if (sha != std::string::npos) {
      // The offset found in the lowered copy is used on the original value; 9 is the length of
      // "urn:sha1:".
      for (const char c : urns.front().substr(sha + 9)) {
        if (c != ' ' && c != '\t') h.urnSha1 += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
  }
  for (const std::string_view v : Values(h.lower, head, "alt-location")) h.altLocations.emplace_back(v);
  if (const auto retry = Values(h.lower, h.lower, "retry-after"); !retry.empty()) {
    size_t i = 0;
    const std::optional<int64_t> seconds = ReadNumber(retry.front(), &i);
    // "120" or "120 " counts. A date does not begin with a digit, and "120x" has something else
    // behind the number, so both leave -1.
    if (seconds && (i == retry.front().size() || retry.front()[i] == ' ')) h.retryAfter = *seconds;
  }
  if (const auto queue = Values(h.lower, h.lower, "x-queue"); !queue.empty()) {
    // Comma-separated "key=value" items; unknown keys and unreadable numbers are skipped.
    std::string_view items = queue.front();
    while (!items.empty()) {
      const size_t comma = items.find(',');
      std::string_view item = items.substr(0, comma);
      // Cut off before any `continue`, so a skipped item still brings the loop forward.
      items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = item.substr(0, eq);
      size_t i = eq + 1;
      const std::optional<int64_t> value = ReadNumber(item, &i);
      if (!value) continue;
      if (key == "position")
        h.queuePosition = *value;
      else if (key == "length")
        h.queueLength = *value;
      else if (key == "pollmin")
        h.pollMin = *value;
      else if (key == "pollmax")
        h.pollMax = *value;
    }
  }
  if (const auto queued = Values(h.lower, head, "x-queued"); !queued.empty()) {
    std::string_view id = queued.front();
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
    // Sent back as it came: only a short id of visible characters.
    const bool visible = std::all_of(id.begin(), id.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
    // An id that is too long or holds a control byte is dropped whole, not shortened: the host
    // could not match a changed id, and a control byte would damage our next request's header.
    if (visible && id.size() <= 128) h.queueId = std::string(id);
  }
  return h;
}

int64_t BusyWait(const ResponseHead& head) {
  // Retry-After wins over pollMin even when it is 0, which the clamp raises to 1; 7200 comes down
  // to 3600.
  const int64_t wait = head.retryAfter >= 0 ? head.retryAfter : head.pollMin;
  if (wait < 0) return -1;
  return std::clamp<int64_t>(wait, 1, 3600);
}

int64_t RequestEnd(int64_t start, int64_t targetEnd, double bytesPerSecond) {
  // At 100000 bytes a second eight seconds are 800000 bytes, raised to the minimum of 1048576; at
  // 300000 the size is 2400000.
  const double wanted = std::clamp(bytesPerSecond * 8, static_cast<double>(kMinRequest),
                                   static_cast<double>(kMaxRequest));
  const int64_t end = start + static_cast<int64_t>(wanted);
  // Also what keeps the request inside the target: past its end the rest is negative. From 0 at
  // the minimum size with a target of 1500000, the rest of 451424 is under 524288, so all 1500000
  // are asked for at once.
  return targetEnd - end < kMinRequest / 2 ? targetEnd : end;
}

RangeVerdict JudgeRange(const ResponseHead& head, int64_t start, int64_t end, int64_t fileLength) {
  if (head.hasContentRange) {
    if (head.rangeEnd < head.rangeStart) return RangeVerdict::kRefuse;
    if (head.rangeStart != start) {
      // The whole file from its first byte, though a later start was asked for.
      if (head.rangeStart == 0 && head.total == fileLength) return RangeVerdict::kWholeFile;
      return RangeVerdict::kRefuseMayRetry;
    }
    // The answer's last byte is not compared with `end`, so a host may serve less than asked and
    // still be accepted.
    if (head.total != fileLength && head.total != end) return RangeVerdict::kRefuse;
    return RangeVerdict::kAccept;  // bytes past `end` are never written: the target ends there
  }
  // No content range: the length says what comes.
  if (start == 0) {
    return head.total == fileLength || head.total == end ? RangeVerdict::kAccept
                                                         : RangeVerdict::kRefuse;
  }
  // For 1000 to 2000 of a 5000-byte file, a length of 1000 is the asked part, 5000 is the whole
  // file from its first byte, and another length is refused. Without a length header the total
  // stays 0 and is refused too.
  if (head.total == end - start) return RangeVerdict::kAccept;  // the asked bytes, from `start`
  if (head.total == fileLength) return RangeVerdict::kWholeFile;
  return RangeVerdict::kRefuse;
}

}  // namespace mirelune
