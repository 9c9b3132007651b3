// One open file of a download's pieces (the partial file or a chunk file): created inside a
// given directory only, appended at its end, read back for comparisons and merges. Every short
// or failed write is reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirelune {

class PieceFile {
 public:
  PieceFile() = default;
  ~PieceFile();
  PieceFile(PieceFile&& other) noexcept;
  PieceFile& operator=(PieceFile&& other) noexcept;
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;

  // True when `name` may be joined to a directory: not empty, not "." or "..", no '/' and no NUL.
  static bool IsPlainName(std::string_view name);

  // Opens (creating when missing, never truncating) `dir`/`name` for reading and writing, with
  // mode 0644 and close-on-exec; `dir` is created when missing. Refuses a name that is not plain
  // and a symbolic link in its place. On failure the reason is in `error`.
  bool Open(const std::filesystem::path& dir, std::string_view name, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // A second handle on the same open file (closed on its own), for work on another thread that
  // must not lose its file when this one is closed.
  PieceFile Duplicate() const;

  // The file's size on disk, -1 when it is not open or cannot be read.
  int64_t Size() const;
  // Writes all of `data` at the end of the file. False (with the reason) on a failed or short
  // write; nothing is then counted by the caller.
  bool Append(std::string_view data, std::string* error);
  // Writes all of `data` at `offset`.
  bool WriteAt(int64_t offset, std::string_view data, std::string* error);
  // Reads up to `length` bytes at `offset`; returns how many were read (fewer at the end of the
  // file), -1 on an error.
  int64_t ReadAt(int64_t offset, char* out, size_t length) const;
  // Cuts the file to `length` bytes.
  bool Truncate(int64_t length, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace mirelune
