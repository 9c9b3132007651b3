// A search keyword and a media type turned into name rules, and the test of a file name against
// them. Used to filter search hits and to list one category of the library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

// One comma-separated part of a keyword: texts in capitals, "*" removed from the name.
struct NameRule {
  std::string name;       // the text a contains-rule looks for
  std::vector<std::string> words;  // its words: each must occur in a name, in any order
  std::string extension;  // the extension a rule asks for, unless anyExtension
  bool anyName = false;
  bool contains = false;
  bool anyExtension = false;
  bool operator==(const NameRule&) const = default;
};

class SearchCriteria {
 public:
  // Media types 0 to 4 are the MediaKind sets; 5 ("Free File") leaves the extension to the rules.
  static constexpr int kFreeFile = 5;

  // Stores both and rebuilds the rules from the keyword.
  void Set(int mediaType, const std::string& keyword);
  // Whether the file name of `path` (its last component) passes the criteria.
  bool Matches(std::string_view path) const;

  int MediaType() const { return mediaType_; }
  const std::string& Keyword() const { return keyword_; }
  const std::vector<NameRule>& Rules() const { return rules_; }

 private:
  int mediaType_ = kFreeFile;
  std::string keyword_;
  std::vector<NameRule> rules_;
};

}  // namespace mirelune
