// Text helpers shared by the name rules: ASCII trimming and capitals, as file names compare.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

// `text` without leading and trailing white space, in ASCII capitals.
std::string UpperTrimmed(std::string_view text);
// `text` in ASCII capitals.
std::string Upper(std::string_view text);
// `text` in ASCII small letters.
std::string Lower(std::string_view text);
// Every non-overlapping "  " becomes " ", left to right, in one pass (how result names and the
// names of downloads compare).
std::string ReduceDoubleSpaces(std::string_view name);

}  // namespace mirelune
