/*
 * Set splits the keyword at commas into rules, and Matches tests file names against them. Both
 * sides are put in capitals and their separators become spaces, so that "my_song" finds
 * "My-Song.mp3". One fitting rule is enough; an empty keyword leaves no rules and so accepts
 * nothing.
 */
#include "core/search/SearchCriteria.h"

#include <cctype>

#include "core/search/MediaKind.h"
#include "core/search/NameText.h"

namespace mirelune {
namespace {

// "_", "-" and "." separate words in file names just as spaces do.
std::string Spaced(std::string text) {
  for (char& c : text) {
    if (c == '_' || c == '-' || c == '.') c = ' ';
  }
  return text;
}

std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  const std::string spaced = Spaced(text);
  size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && std::isspace(static_cast<unsigned char>(spaced[i]))) ++i;
    size_t end = i;
    while (end < spaced.size() && !std::isspace(static_cast<unsigned char>(spaced[end]))) ++end;
    if (end > i) words.push_back(spaced.substr(i, end - i));
    i = end;
  }
  return words;
}

// Every word of the rule occurs in the (upper-case) name once its separators are spaces.
bool HasWords(const std::string& name, const NameRule& rule) {
  const std::string spaced = Spaced(name);
  for (const std::string& word : rule.words) {
    // Words are found inside longer ones too: "ART" occurs in "PARTY".
    if (spaced.find(word) == std::string::npos) return false;
  }
  return true;
}

// The last dot parts name from extension: "my_song*.mp3" gives the words "MY" and "SONG" and the
// extension "MP3". "song" has no dot and takes any extension, while ".mp3" takes any name.
NameRule RuleOf(std::string_view part) {
  std::string_view namePart = part;
  std::string_view extensionPart;
  const size_t dot = part.rfind('.');
  if (dot != std::string_view::npos) {
    namePart = part.substr(0, dot);
    extensionPart = part.substr(dot + 1);
  }
  NameRule rule;
  std::string name = UpperTrimmed(namePart);
  std::erase(name, '*');
  rule.extension = UpperTrimmed(extensionPart);
  if (name.empty()) {
    rule.anyName = true;
  } else {
    rule.contains = true;
    rule.words = WordsOf(name);
    rule.name = std::move(name);
    // A name made only of separators, as in "-.mp3", has no words. It counts as any name, which
    // also lets Set see a rule that matches everything.
    if (rule.words.empty()) {
      rule.contains = false;
      rule.anyName = true;
    }
  }
  if (rule.extension.empty() || rule.extension == "*") {
    rule.anyExtension = true;
    rule.extension.clear();
  }
  return rule;
}

}  // namespace

void SearchCriteria::Set(int mediaType, const std::string& keyword) {
  mediaType_ = mediaType;
  keyword_ = keyword;
  rules_.clear();
  // Views the stored member, not the parameter; the rules copy their texts out of it.
  std::string_view rest = keyword_;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    // Empty parts make no rule, so "a,,b" gives two.
    if (!part.empty()) {
      NameRule rule = RuleOf(part);
      if (rule.anyName && rule.anyExtension) {
        // Matches every name: nothing else can add to it.
        rules_.assign(1, std::move(rule));
        return;
      }
      rules_.push_back(std::move(rule));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

bool SearchCriteria::Matches(std::string_view path) const {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  // A name without an extension fails whatever the rules say.
  if (dot == std::string_view::npos) return false;
  const std::string name = Upper(path.substr(0, dot));
  const std::string extension = Upper(path.substr(dot + 1));
  if (extension.empty()) return false;

  // For these types the kind's set alone judges the extension, and the one in the rule is ignored:
  // with the video type, keyword "song.mp3" accepts "song.avi".
  if (mediaType_ >= kMediaImage && mediaType_ <= kMediaApplication) {
    if (!ExtensionIsOfKind(extension, static_cast<MediaKind>(mediaType_))) return false;
    for (const NameRule& rule : rules_) {
      if (rule.anyName) return true;
      if (rule.contains && HasWords(name, rule)) return true;
    }
    return false;
  }
  if (mediaType_ != kFreeFile) return false;
  for (const NameRule& rule : rules_) {
    const bool extensionFits = rule.anyExtension || rule.extension == extension;
    if (!extensionFits) continue;
    if (rule.anyName) return true;
    if (rule.contains && HasWords(name, rule)) return true;
  }
  return false;
}

}  // namespace mirelune
