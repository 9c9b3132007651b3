/*
 * Normalises names for comparison one byte at a time. Case changes touch ASCII letters only, so
 * the bytes of other UTF-8 characters pass unchanged and the locale plays no part.
 */
#include "core/search/NameText.h"

namespace mirelune {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string UpperTrimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return Upper(text);
}

std::string ReduceDoubleSpaces(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    out.push_back(name[i]);
    // Skips the second space of a pair, which then can't start another pair: three spaces become
    // two, and four also become two.
    if (name[i] == ' ' && i + 1 < name.size() && name[i + 1] == ' ') ++i;
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace mirelune
