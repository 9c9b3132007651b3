/*
 * Wraps one POSIX file descriptor that its object owns, with -1 meaning closed. Open fills it, and
 * the reads and writes then work at explicit offsets through pread and pwrite, so handles made by
 * Duplicate do not disturb each other through the file position they share. Append is a write at
 * the size just measured, so two appends to the same file must not run at once.
 */
#include "core/gtransfer/PieceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace mirelune {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

PieceFile::~PieceFile() { Close(); }

// The source is left at -1, so only one of the two objects closes the descriptor.
PieceFile::PieceFile(PieceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PieceFile& PieceFile::operator=(PieceFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool PieceFile::IsPlainName(std::string_view name) {
  // The view needs its explicit length of 2, as the NUL would otherwise end the literal. A NUL let
  // through would cut the name at c_str(), so that "a\0b" opened "a".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool PieceFile::Open(const std::filesystem::path& dir, std::string_view name, std::string* error) {
  Close();
  if (!IsPlainName(name)) {
    if (error) *error = "Invalid file name";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A failure of create_directories shows up here, so ec is not looked at.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    if (error) *error = ErrnoText(errno);
    return false;
  }
  const std::string plain(name);
  const int fd = ::openat(dirFd, plain.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Kept before closing dirFd, because close may change errno.
  const int openErr = errno;
  ::close(dirFd);
  if (fd < 0) {
    if (error) *error = ErrnoText(openErr);
    return false;
  }
  struct stat st {};
  // A FIFO or device can pass openat, so the type is checked on the descriptor itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "Not a regular file";
    return false;
  }
  fd_ = fd;
  return true;
}

void PieceFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Reset so that a second Close cannot close a number the system has since given to another file.
  fd_ = -1;
}

PieceFile PieceFile::Duplicate() const {
  PieceFile copy;
  // The close-on-exec flag is not inherited by a duplicate and is asked for again. If fcntl fails
  // the copy is simply not open, so callers need to check IsOpen.
  if (fd_ >= 0) copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return copy;
}

int64_t PieceFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool PieceFile::Append(std::string_view data, std::string* error) {
  const int64_t size = Size();
  if (size < 0) {
    if (error) *error = fd_ < 0 ? "File Error" : ErrnoText(errno);
    return false;
  }
  return WriteAt(size, data, error);
}

bool PieceFile::WriteAt(int64_t offset, std::string_view data, std::string* error) {
  if (fd_ < 0 || offset < 0) {
    if (error) *error = "File Error";
    return false;
  }
  size_t done = 0;
  // pwrite may take only part of the data, so the rest is sent from where it stopped. After a
  // failure midway the bytes already written remain in the file.
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = ErrnoText(errno);
      return false;
    }
    if (n == 0) {
      if (error) *error = "Short write";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t PieceFile::ReadAt(int64_t offset, char* out, size_t length) const {
  if (fd_ < 0 || offset < 0) return -1;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file is not an error: 8 bytes asked at offset 6 of a 10-byte file give 4.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool PieceFile::Truncate(int64_t length, std::string* error) {
  if (fd_ < 0 || length < 0 || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (error) *error = fd_ < 0 ? "File Error" : ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace mirelune
