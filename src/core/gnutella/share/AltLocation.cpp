#include "core/gnutella/share/AltLocation.h"

#include <vector>

#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A run of exactly `count` decimal digits at `at`, or -1.
int Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Needs the 16 characters of "YYYY-MM-DDTHH:MM" and ignores what follows, such as the "Z". Digits
// returns -1 for a bad field, which fails the range checks below. The small "t" is accepted
// because ParseAltLocation lower-cases its text first.
std::optional<std::time_t> ParseTime(std::string_view t, std::time_t now) {
  if (t.size() < 16 || t[4] != '-' || t[7] != '-' || (t[10] != 't' && t[10] != 'T') || t[13] != ':')
    return std::nullopt;
  const int year = Digits(t, 0, 4), month = Digits(t, 5, 2), day = Digits(t, 8, 2);
  const int hour = Digits(t, 11, 2), minute = Digits(t, 14, 2);
  std::tm nowTm{};
  gmtime_r(&now, &nowTm);
  if (year <= 1969 || year > nowTm.tm_year + 1900 || month < 1 || month > 12 || day < 1 ||
      day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

}  // namespace

bool AltLocation::SameAs(const AltLocation& other) const {
  return host == other.host && port == other.port &&
         (sha1 == other.sha1 || (name == other.name && index == other.index));
}

std::string FormatAltLocation(const AltLocation& location) {
  char when[32] = "";
  std::tm tm{};
  // If the time cannot be converted, `when` stays empty and the text ends after the space.
  if (gmtime_r(&location.time, &tm) != nullptr)
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%MZ", &tm);
  return "http://" + location.host + ":" + std::to_string(location.port) + "/get/" +
         std::to_string(location.index) + "/" + Replace(location.name, " ", "%20") + " " + when;
}

std::optional<AltLocation> ParseAltLocation(std::string_view text, std::time_t now) {
  const std::string lower = ToLower(text);
  if (lower.compare(0, 7, "http://") != 0) return std::nullopt;
  AltLocation a;
  const std::string rest = lower.substr(7);
  const size_t space = rest.find(' ');
  const std::string url = rest.substr(0, space);
  const size_t slash = url.find('/');
  const std::string hostPort = url.substr(0, slash);
  const std::string path = slash == std::string::npos ? std::string() : url.substr(slash + 1);
  const size_t colon = hostPort.find(':');
  // Host and port are taken together: if either is empty, both keep their defaults.
  if (colon != std::string::npos && colon != 0 && colon + 1 < hostPort.size()) {
    a.host = hostPort.substr(0, colon);
    const int port = LeadingInt(hostPort.substr(colon + 1));
    a.port = port > 0 && port <= 65535 ? port : 0;
  }
  if (path.compare(0, 4, "get/") == 0) {
    const size_t nameStart = path.find('/', 4);
    if (nameStart != std::string::npos) {
      const std::string number = path.substr(4, nameStart - 4);
      // Ten digits cannot overflow the 64-bit `index`, and longer numbers are refused whatever the
      // loop adds up. A value above 0xFFFFFFFF leaves the index 0, which Complete() rejects.
      bool digits = !number.empty() && number.size() <= 10;
      unsigned long long index = 0;
      for (char c : number) {
        if (c < '0' || c > '9')
          digits = false;
        else
          index = index * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits && index <= 0xFFFFFFFFull) a.index = static_cast<uint32_t>(index);
      a.name = Replace(path.substr(nameStart + 1), "%20", " ");
    }
  } else if (path.compare(0, 8, "uri-res/") == 0) {
    const size_t urn = path.find("n2r?urn:sha1:");
    // 13 is the length of "n2r?urn:sha1:".
    if (urn != std::string::npos) a.sha1 = path.substr(urn + 13);
  }
  const std::optional<std::time_t> when =
      space == std::string::npos ? std::nullopt
                                 : ParseTime(std::string_view(rest).substr(space + 1), now);
  a.time = when.value_or(now);
  return a;
}

}  // namespace mirelune
