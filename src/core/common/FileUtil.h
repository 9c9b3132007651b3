// Whole-file reads and crash-safe whole-file writes (temp file in the same directory + rename).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

// Writes `data` to a fresh temp file beside `path`, syncs it, gives it `mode` and renames it over
// `path`. On any failure the old file is left as it was, the temp file is removed and the result
// is false.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Writes all of `data` to `fd`, going on after short writes and EINTR; false on an error.
bool WriteFully(int fd, std::string_view data);

// Makes renames into `dir` durable. Best effort: some file systems refuse fsync on directories.
void SyncDirectory(const std::filesystem::path& dir);

// The whole content, or nullopt when the file cannot be opened or read, is not a regular file,
// or holds more than `maxBytes` bytes.
std::optional<std::string> ReadFile(const std::filesystem::path& path, size_t maxBytes = 64u << 20);

}  // namespace mirelune
