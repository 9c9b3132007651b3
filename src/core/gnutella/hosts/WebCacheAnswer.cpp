/*
 * Turns a fetched web cache body into the list of its usable lines and a verdict on the whole, as
 * plain text work without sockets or shared state. NormalizeWebCacheBody has to run first, because
 * the line reader splits at "\n" alone and a leftover "\r" would stay part of a line. Both answer
 * readers share that splitter and differ in the line test they hand it.
 */
#include "core/gnutella/hosts/WebCacheAnswer.h"

#include "core/gnutella/wire/GnuText.h"

namespace mirelune {
namespace {

template <class Valid>
WebCacheAnswer ReadLines(std::string_view body, Valid valid) {
  WebCacheAnswer a;
  // The search covers the whole body, so good lines beside an "ERROR" are dropped too.
  if (body.empty() || body.find("ERROR") != std::string_view::npos) return a;
  a.accepted = true;
  bool any = false;
  bool all = true;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    any = true;
    if (valid(line)) {
      a.items.emplace_back(line);
    } else {
      all = false;
    }
  }
  // Without any, a body of line ends alone such as "\n\n" would pass as all valid.
  a.allValid = any && all;
  return a;
}

bool IsValidHostLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (LeadingInt(line.substr(colon + 1)) <= 0) return false;
  return ParseDottedAddress(line.substr(0, colon)).has_value();
}

}  // namespace

bool IsValidWebCacheUrl(std::string_view url) {
  constexpr std::string_view kPrefix = "http://";
  if (url.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = url.substr(kPrefix.size());
  return !rest.empty() && rest.back() != '/' && rest.find("//") == std::string_view::npos;
}

std::string NormalizeWebCacheBody(std::string body) {
  if (body.find('\n') == std::string::npos) {
    for (char& c : body) {
      if (c == '\r') c = '\n';
    }
    return body;
  }
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

WebCacheAnswer ReadHostfileAnswer(std::string_view body) {
  return ReadLines(body, IsValidHostLine);
}

WebCacheAnswer ReadUrlfileAnswer(std::string_view body) {
  return ReadLines(body, IsValidWebCacheUrl);
}

}  // namespace mirelune
