// The names a Gnutella download gives its files: the search words re-searched for it, the
// partial file's tagged name, the finished file's name and the next free one when it exists.
// Every name that comes from the network passes SafeFileName before it becomes part of a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirelune {

// The part of a result's name after its last '/' or '\'.
std::string BaseNameOf(std::string_view resultName);

// A search text as words to search again with: its extension (from the last '.') removed and
// each of \ / : * ? " < > | . , ( ) turned into a space.
std::string SearchWordsOf(std::string_view text);

// name with text inserted before its last '.' (appended when it has none).
std::string InsertBeforeExtension(std::string_view name, std::string_view text);

// The partial file's name: the safe base name tagged " (length,search,sha1)" (without the
// ",sha1" part when there is no hash), cut to fit a file name.
std::string PartialFileName(std::string_view name, int64_t fileLength, std::string_view search,
                            std::string_view sha1);

// The next name to try when a finished file's name is taken: the text after the last space of
// the stem, when it is a number N other than 0, becomes N + 1, otherwise " 1" is appended; the
// extension stays (song.mp3, song 1.mp3, song 2.mp3).
std::string IncrementedName(std::string_view name);

}  // namespace mirelune
