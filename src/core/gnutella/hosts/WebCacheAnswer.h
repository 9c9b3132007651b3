// What a GWebCache answers, read without any network: the URL rule of the web cache list, the
// line endings of a body, and the host and URL lists of "hostfile" and "urlfile" answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

// Begins with "http://" and, after that, is not empty, does not end with "/" and holds no "//".
bool IsValidWebCacheUrl(std::string_view url);

// When the body holds no "\n" every "\r" becomes "\n"; otherwise every "\r" is removed.
std::string NormalizeWebCacheBody(std::string body);

struct WebCacheAnswer {
  bool accepted = false;           // not empty and without "ERROR"
  bool allValid = false;           // at least one line came and every line was valid
  std::vector<std::string> items;  // the valid lines, in order
};

// A hostfile answer: lines "a.b.c.d:port" with a port above 0. Empty lines are not counted.
WebCacheAnswer ReadHostfileAnswer(std::string_view body);
// An urlfile answer: lines that are valid web cache URLs.
WebCacheAnswer ReadUrlfileAnswer(std::string_view body);

}  // namespace mirelune
