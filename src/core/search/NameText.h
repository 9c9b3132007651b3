// Text helpers shared by the name rules: ASCII trimming and capitals, as file names compare.
#pragma once

#include <string>
#include <string_view>

namespace mirelune {

// `text` without leading and trailing white space, in ASCII capitals.
std::string UpperTrimmed(std::string_view text);
// `text` in ASCII capitals.
std::string Upper(std::string_view text);

}  // namespace mirelune
