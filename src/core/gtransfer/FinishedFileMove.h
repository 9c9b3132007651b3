// The last step of every download: the finished file moves into its directory under its name,
// never replacing a file that is there.
#pragma once

#include <filesystem>
#include <string>

namespace mirelune {

// Moves `from` to `directory`/`name` without ever replacing a file there: `name` is made a safe
// base name first (a name such as "../x" or "/tmp/x" stays inside `directory`); a taken name is
// renumbered (song.mp3, song 1.mp3, ...). Across file systems the bytes are copied into a file
// created exclusively. The path used, or empty on failure.
std::filesystem::path MoveWithoutReplacing(const std::filesystem::path& from,
                                           const std::filesystem::path& directory,
                                           std::string name);

}  // namespace mirelune
