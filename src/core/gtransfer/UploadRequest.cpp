/*
 * Turns the text of an upload request into an UploadRequest, then works out which bytes of a file
 * it asks for. ReadUploadRequest lowers the whole text once and searches that copy, so the
 * patterns must be lower case and the names and alternate locations come out lower case too.
 * ResolveRange is a separate step because it needs the file size, which is known only once the
 * file has been found. Bad input raises no error: it leaves defaults such as index -1, or a range
 * form or verdict that says so.
 */
#include "core/gtransfer/UploadRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

constexpr std::string_view kHashRequest = "get /uri-res/n2r?urn:sha1:";
constexpr std::string_view kIndexRequest = "get /get/";
constexpr std::string_view kUrnHeader = "x-gnutella-content-urn: urn:sha1:";
constexpr std::string_view kAltHeader = "alt-location:";
// The leading line break ties the match to the start of a line, so a header such as "X-Range:"
// does not count.
constexpr std::string_view kRangeHeader = "\r\nrange: bytes=";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The rest of the line that starts at `from`.
std::string_view LineFrom(std::string_view text, size_t from) {
  // A last line without a line break runs to the end of the text. substr throws when from lies
  // past the end, so callers pass 0 or the end of a match.
  const size_t end = text.find("\r\n", from);
  return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at `at` (advanced past them); nullopt when there are none or they pass 64 bits.
std::optional<uint64_t> ReadNumber(std::string_view text, size_t& at) {
  const size_t start = at;
  uint64_t value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tested before multiplying, so value cannot wrap: 1844674407370955161 may still take the
    // digit 5, which gives the 64-bit maximum, but not 6.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

void SkipBlanks(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// "get /get/N/": N with an optional sign; -1 unless it names a 32-bit file index.
long ReadIndex(std::string_view lower) {
  if (lower.substr(0, kIndexRequest.size()) != kIndexRequest) return -1;
  size_t at = kIndexRequest.size();
  SkipBlanks(lower, at);
  bool negative = false;
  // A plus sign is accepted, so "+5" gives 5. With a minus sign the result is -1, even for "-0".
  if (at < lower.size() && (lower[at] == '+' || lower[at] == '-')) negative = lower[at++] == '-';
  const std::optional<uint64_t> n = ReadNumber(lower, at);
  if (!n || negative || *n > UINT32_MAX) return -1;
  return static_cast<long>(*n);
}

// The first line's text after the first '/' at or after position 9, up to " http/".
std::string ReadName(std::string_view lower) {
  const std::string_view line = LineFrom(lower, 0);
  const size_t slash = line.find('/', kIndexRequest.size());
  if (slash == std::string_view::npos) return {};
  std::string_view name = line.substr(slash + 1);
  if (const size_t end = name.find(" http/"); end != std::string_view::npos)
    name = name.substr(0, end);
  std::string out;
  for (size_t at = 0; at < name.size();) {
    // Only "%20" is decoded and other escapes stay as they are: "a%20b%41" gives "a b%41".
    if (name.substr(at, 3) == "%20") {
      out += ' ';
      at += 3;
    } else {
      out += name[at++];
    }
  }
  return out;
}

void ReadRange(std::string_view lower, UploadRequest& r) {
  const size_t header = lower.find(kRangeHeader);
  if (header == std::string_view::npos) return;
  const std::string_view value = LineFrom(lower, header + kRangeHeader.size());
  // Set as soon as the header is found, so each early return below leaves the range unreadable
  // rather than absent.
  r.range = RangeForm::kUnreadable;
  size_t at = 0;
  SkipBlanks(value, at);
  if (at < value.size() && value[at] == '-') {
    ++at;
    const std::optional<uint64_t> count = ReadNumber(value, at);
    if (!count) return;
    // For this form first holds a count, not a position: "-500" asks for the last 500 bytes.
    r.first = *count;
    r.range = RangeForm::kSuffix;
    return;
  }
  const std::optional<uint64_t> first = ReadNumber(value, at);
  SkipBlanks(value, at);
  if (!first || at >= value.size() || value[at] != '-') return;
  ++at;
  SkipBlanks(value, at);
  r.first = *first;
  // Only the first of several ranges is served.
  if (at == value.size() || value[at] == ',') {
    r.range = RangeForm::kFrom;
    return;
  }
  // "100-199" gives first 100 and last 199, both included. In "0-99,200-299" reading stops at the
  // comma and gives 0 to 99, while other text after the number leaves the range unreadable.
  const std::optional<uint64_t> last = ReadNumber(value, at);
  SkipBlanks(value, at);
  if (!last || (at < value.size() && value[at] != ',')) return;
  r.last = *last;
  r.range = RangeForm::kFromTo;
}

}  // namespace

UploadRequest ReadUploadRequest(std::string_view text) {
  UploadRequest r;
  const std::string lower = ToLower(text);
  // The hash form wins wherever it occurs in the text; index then stays -1 and name empty, and the
  // caller has to find the file by sha1.
  if (const size_t hash = lower.find(kHashRequest); hash != std::string::npos) {
    r.byHash = true;
    const size_t from = hash + kHashRequest.size();
    if (const size_t end = lower.find(" http", from); end != std::string::npos)
      r.sha1 = Upper(lower.substr(from, end - from));
  } else {
    r.index = ReadIndex(lower);
    r.name = ReadName(lower);
  }
  if (const size_t urn = lower.find(kUrnHeader); urn != std::string::npos) {
    r.hasUrn = true;
    r.urn = Upper(std::string(Trim(LineFrom(lower, urn + kUrnHeader.size()))));
  }
  for (size_t at = lower.find(kAltHeader); at != std::string::npos;
       at = lower.find(kAltHeader, at + kAltHeader.size())) {
    r.altLocations.emplace_back(Trim(LineFrom(lower, at + kAltHeader.size())));
  }
  // HTTP/1.1 keeps the connection unless it says close; HTTP/1.0 only when it asks to.
  const std::string_view requestLine = LineFrom(lower, 0);
  const bool http11 = requestLine.find(" http/1.1") != std::string_view::npos;
  std::string_view connection;
  if (const size_t at = lower.find("\r\nconnection:"); at != std::string::npos)
    connection = LineFrom(lower, at + 13);
  const bool close = connection.find("close") != std::string_view::npos;
  const bool keep = connection.find("keep-alive") != std::string_view::npos;
  // When both words are present, close wins in either version.
  r.keepAlive = http11 ? !close : keep && !close;
  ReadRange(lower, r);
  return r;
}

UploadRange ResolveRange(const UploadRequest& request, uint64_t size) {
  using Verdict = UploadRange::Verdict;
  UploadRange out;
  switch (request.range) {
    case RangeForm::kNone:
      return out;
    case RangeForm::kUnreadable:
      out.verdict = Verdict::kUnreadable;
      return out;
    case RangeForm::kSuffix:
      // Asking for the last 0 bytes, or for the end of an empty file, leaves nothing to send.
      if (request.first == 0 || size == 0) {
        out.verdict = Verdict::kUnsatisfiable;
        return out;
      }
      // For a file of 1000 bytes "-200" starts at 800, and "-5000" is cut to the whole size and
      // starts at 0, where a plain subtraction would wrap.
      out.position = size - std::min(request.first, size);
      out.stop = size;
      break;
    case RangeForm::kFrom:
    case RangeForm::kFromTo:
      // Checked before the size, so "900-100" is unreadable even for a file of 500 bytes.
      if (request.range == RangeForm::kFromTo && request.first > request.last) {
        out.verdict = Verdict::kUnreadable;
        return out;
      }
      // This also catches an empty file, so size - 1 below cannot wrap.
      if (request.first >= size) {
        out.verdict = Verdict::kUnsatisfiable;
        return out;
      }
      out.position = request.first;
      // stop is one past the last byte: of 1000 bytes "100-199" gives 100 to 200, and "100-5000"
      // gives 100 to 1000. Comparing with size - 1 first keeps request.last + 1 from overflowing
      // when last is the 64-bit maximum.
      out.stop = request.range == RangeForm::kFrom || request.last >= size - 1
                     ? size
                     : request.last + 1;
      break;
  }
  out.verdict = Verdict::kPartial;
  return out;
}

}  // namespace mirelune
