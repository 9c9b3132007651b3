// The last step of every download: the finished file moves into its directory under its name,
// never replacing a file that is there.
#pragma once

#include <filesystem>
#include <string>

namespace mirelune {

// Moves `from` to `directory`/`name` without ever replacing a file there: `name` is made a safe
// base name first (a name such as "../x" or "/tmp/x" stays inside `directory`); a taken name is
// renumbered (song.mp3, song 1.mp3, ...). Across file systems the bytes are copied under a
// hidden moving name in `directory`, synced, then renamed, so no short file ever has the final
// name. The path used, or empty on failure (`from` is then still there).
std::filesystem::path MoveWithoutReplacing(const std::filesystem::path& from,
                                           const std::filesystem::path& directory,
                                           std::string name);

// A new empty file under a hidden moving name in `directory`, open for writing in *fd: the place
// to write a finished file before MoveWithoutReplacing gives it its name (a kill leaves only
// the moving name, which RemoveMovingLeftovers clears). Empty with *fd -1 on failure.
std::filesystem::path CreateMovingFile(const std::filesystem::path& directory, int* fd);

// Removes the copies a move that was cut short (a kill, a crash) left in `directory`; the
// download they came from still has its own file and moves again. Returns how many went.
int RemoveMovingLeftovers(const std::filesystem::path& directory);

}  // namespace mirelune
