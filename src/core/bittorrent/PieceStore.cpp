/*
 * Keeps a torrent's pieces in one data file in the order they arrive, beside an index file that
 * names one piece per line in that same order. Configure comes first; Load then rebuilds the
 * in-memory state from disk and cuts both files back to the leading run of good pieces. Store
 * appends a piece, and Read finds it again through offsetOf_. order_, offsetOf_ and dataEnd_
 * describe the same stretch of the data file and must change together. Once every piece is stored,
 * Assemble produces the final files by hard link or by copying, then deletes the store.
 */
#include "core/bittorrent/PieceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "core/bittorrent/FileSelection.h"
#include "core/bittorrent/meta/SafeFileName.h"
#include "core/bittorrent/meta/TorrentMetainfo.h"
#include "core/common/FileUtil.h"
#include "core/common/Trace.h"
#include "core/gtransfer/DownloadNames.h"
#include "core/gtransfer/FinishedFileMove.h"

namespace mirelune {
namespace {

constexpr size_t kMaxIndexFile = 64u << 20;

// Loops because write may take fewer bytes than it was given or be interrupted by a signal.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 does not set errno. Setting it here gives Failed a cause to report
    // and lets DiskFull recognise the case.
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool PwriteAll(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool PreadAll(int fd, char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t r = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    // End of file counts as failure too, so a caller never works on a partly filled buffer.
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool Taken(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken. So does a path whose
  // status cannot be read, because only a definite not_found frees the name.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The name after `name` for a folder: as a finished file's, without an extension to keep
// ("My.Show" gives "My.Show 1", then "My.Show 2").
std::string NextFolderName(const std::string& name) {
  // The added dot acts as an empty extension, so the number goes before it and not before ".Show":
  // "My.Show." becomes "My.Show 1.", and the dot is dropped again.
  std::string next = IncrementedName(name + ".");
  next.pop_back();
  return next;
}

// directory / name when nothing is there, else the first free name as finished downloads of
// every kind get it (song.mp3, song 1.mp3, song 2.mp3, ...).
std::filesystem::path FreeFilePath(const std::filesystem::path& directory, std::string name) {
  // The name is only free at the moment of the check. Callers must follow with a call that refuses
  // an existing name, as link does.
  for (int i = 0; i < 10000 && Taken(directory / name); ++i) name = IncrementedName(name);
  return directory / name;
}

// A directory for the assembly inside `parent`: an existing real directory is used; a name taken
// by anything else (a file, a link) gets a free variant.
std::filesystem::path MakeDirectory(const std::filesystem::path& parent, const std::string& name) {
  std::filesystem::path wanted = parent / name;
  std::error_code ec;
  // The link itself is examined, not its target; following it would let an assembly write outside
  // `parent`.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(wanted, ec))) return wanted;
  std::string free = name;
  for (int i = 0; i < 10000 && Taken(parent / free); ++i) free = NextFolderName(free);
  std::filesystem::path made = parent / free;
  std::filesystem::create_directory(made, ec);
  // An empty path reports failure, and AssembleFiles checks for it.
  return ec ? std::filesystem::path() : made;
}

}  // namespace

PieceStore::~PieceStore() { CloseFiles(); }

void PieceStore::Configure(std::filesystem::path dataPath, std::filesystem::path indexPath,
                           int32_t pieceCount, int32_t pieceLength, int32_t lastPieceLength) {
  // OpenData reuses any descriptor that is open, so one left from the previous paths would send
  // new pieces to the old file.
  CloseFiles();
  dataPath_ = std::move(dataPath);
  indexPath_ = std::move(indexPath);
  pieceCount_ = pieceCount < 0 ? 0 : pieceCount;
  pieceLength_ = pieceLength;
  lastPieceLength_ = lastPieceLength;
  order_.clear();
  // An offset of -1 means the piece is not stored; Has tests for exactly that.
  offsetOf_.assign(static_cast<size_t>(pieceCount_), -1);
  dataEnd_ = 0;
}

void PieceStore::CloseFiles() {
  CloseFd(dataFd_);
  CloseFd(indexFd_);
}

// Stops at the first line it cannot use instead of skipping it. A piece's place in the data file
// follows from the lines before it, so a skipped line would shift every later offset: "index=4",
// "index=x", "index=7" gives just {4}.
std::vector<int32_t> PieceStore::ParseIndex(std::string_view text, int32_t pieceCount) {
  std::vector<int32_t> order;
  std::vector<bool> seen(pieceCount > 0 ? static_cast<size_t>(pieceCount) : 0, false);
  constexpr std::string_view kPrefix = "index=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) break;  // a line cut short by a crash
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.substr(0, kPrefix.size()) != kPrefix) break;
    std::string_view digits = line.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 10) break;
    int64_t value = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    // The order of the tests matters: `seen` is indexed only after the value is known to be below
    // pieceCount. A repeated piece ends the list as well.
    if (!ok || value >= pieceCount || seen[static_cast<size_t>(value)]) break;
    seen[static_cast<size_t>(value)] = true;
    order.push_back(static_cast<int32_t>(value));
  }
  return order;
}

// Adds up the pieces stored ahead of `index`, allowing for the last piece's own length. With
// pieces of 100, four pieces, a last one of 30 and the order {2, 3, 0}, piece 0 has two slots
// before it, one of them the last piece, so it starts at (2 - 1) * 100 + 30 = 130. An index not in
// `order` gives the end of the listed data.
uint64_t PieceStore::OffsetInData(const std::vector<int32_t>& order, int32_t index,
                                  int32_t pieceLength, int32_t pieceCount,
                                  int32_t lastPieceLength) {
  uint64_t slot = 0;
  bool lastBefore = false;
  for (int32_t i : order) {
    if (i == index) break;
    if (i == pieceCount - 1) lastBefore = true;
    ++slot;
  }
  if (!lastBefore) return slot * static_cast<uint64_t>(pieceLength);
  return (slot - 1) * static_cast<uint64_t>(pieceLength) + static_cast<uint64_t>(lastPieceLength);
}

int32_t PieceStore::LengthOf(int32_t index) const {
  return index == pieceCount_ - 1 ? lastPieceLength_ : pieceLength_;
}

// Opens on first use and keeps the descriptor. O_CREAT means that a missing data file comes into
// being empty, and O_NOFOLLOW makes a symbolic link at that path an error.
bool PieceStore::OpenData() const {
  if (dataFd_ >= 0) return true;
  dataFd_ = ::open(dataPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  return dataFd_ >= 0;
}

// Judges by sizes alone, without reading or verifying the pieces. With pieces of 100 and a data
// file of 250 bytes, an index of three full pieces yields the first two.
std::vector<int32_t> PieceStore::Listed() const {
  std::optional<std::string> text = ReadFile(indexPath_, kMaxIndexFile);
  if (!text) return {};
  std::error_code ec;
  uint64_t dataSize = std::filesystem::file_size(dataPath_, ec);
  if (ec) dataSize = 0;
  std::vector<int32_t> listed = ParseIndex(*text, pieceCount_);
  uint64_t end = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    end += static_cast<uint64_t>(LengthOf(listed[i]));
    if (end > dataSize) {
      listed.resize(i);
      break;
    }
  }
  return listed;
}

// Reads the listed pieces back in order and keeps them up to the first that is missing, short or
// fails `verify`; later ones are dropped even if good, since the store has no gaps. Returns the
// number of bytes kept. An empty `verify` accepts every piece that can be read.
uint64_t PieceStore::Load(const Verifier& verify, const std::atomic<bool>* stop) {
  CloseFiles();
  order_.clear();
  offsetOf_.assign(static_cast<size_t>(pieceCount_), -1);
  dataEnd_ = 0;
  std::optional<std::string> text = ReadFile(indexPath_, kMaxIndexFile);
  if (!text) return 0;
  std::vector<int32_t> listed = ParseIndex(*text, pieceCount_);
  std::error_code ec;
  uint64_t dataSize = std::filesystem::file_size(dataPath_, ec);
  if (ec) dataSize = 0;
  std::vector<char> buffer(static_cast<size_t>(pieceLength_ > 0 ? pieceLength_ : 0));
  // The size test comes first so that a missing data file is not created merely to be read.
  bool readable = dataSize > 0 && OpenData();
  for (int32_t index : listed) {
    auto length = static_cast<uint64_t>(LengthOf(index));
    if (!readable || dataEnd_ + length > dataSize) break;
    if (!PreadAll(dataFd_, buffer.data(), length, dataEnd_)) break;
    // A stop forgets everything in memory but returns before Rewrite, so the files are untouched
    // and a later Load can start over. It is noticed between pieces, not within one.
    if (stop != nullptr && stop->load()) {
      order_.clear();
      offsetOf_.assign(static_cast<size_t>(pieceCount_), -1);
      dataEnd_ = 0;
      return 0;
    }
    if (verify && !verify(index, std::string_view(buffer.data(), length))) {
      Trace("stored piece %d fails its check; the store is cut there", index);
      break;
    }
    offsetOf_[static_cast<size_t>(index)] = static_cast<int64_t>(dataEnd_);
    order_.push_back(index);
    dataEnd_ += length;
  }
  // Data can run past the index when a kill came between the two writes in Store: three listed
  // pieces of 100 beside 400 bytes of data are cut to 300, so the next piece lands where its index
  // line implies.
  if (IndexText() != *text || dataEnd_ != dataSize) Rewrite();
  return dataEnd_;
}

std::string PieceStore::IndexText() const {
  std::string text;
  for (int32_t index : order_) text += "index=" + std::to_string(index) + "\n";
  return text;
}

// Shortens the index before the data. A kill in between leaves surplus data, which the next Load
// cuts, and not index lines without bytes behind them. The append descriptor is closed first
// because it must not go on writing to a replaced index; Store opens it again.
void PieceStore::Rewrite() {
  CloseFd(indexFd_);
  WriteFileAtomic(indexPath_, IndexText());
  if (OpenData() && ::ftruncate(dataFd_, static_cast<off_t>(dataEnd_)) != 0) {
    Trace("cannot cut %s", dataPath_.c_str());
  }
}

// Without O_TRUNC, existing files keep their content. The second file is still tried when the
// first fails.
bool PieceStore::CreateFiles() {
  bool ok = true;
  for (const auto& path : {dataPath_, indexPath_}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) ok = false;
    CloseFd(fd);
  }
  return ok;
}

bool PieceStore::Has(int32_t index) const {
  return index >= 0 && index < pieceCount_ && offsetOf_[static_cast<size_t>(index)] >= 0;
}

// Refuses an index out of range, a piece already stored or a wrong length without setting error_;
// only failed file operations set it. The in-memory state moves on after both writes succeed, so a
// retry after a failure writes its data at the same dataEnd_ again.
bool PieceStore::Store(int32_t index, std::string_view bytes) {
  if (index < 0 || index >= pieceCount_ || Has(index)) return false;
  if (bytes.size() != static_cast<size_t>(LengthOf(index))) return false;
  if (!OpenData()) return Failed("cannot open", dataPath_);
  if (indexFd_ < 0) {
    indexFd_ =
        ::open(indexPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (indexFd_ < 0 || ::fstat(indexFd_, &st) != 0) {
      Failed("cannot open", indexPath_);
      CloseFd(indexFd_);
      return false;
    }
    // The index size before this append is the point to cut back to if the line is only partly
    // written.
    indexEnd_ = static_cast<uint64_t>(st.st_size);
  }
  // The data goes first: an index line never names bytes that are not on disk yet.
  if (!PwriteAll(dataFd_, bytes.data(), bytes.size(), dataEnd_))
    return Failed("cannot write", dataPath_);
  char line[32];
  int n = std::snprintf(line, sizeof line, "index=%d\n", index);
  if (!WriteAll(indexFd_, line, static_cast<size_t>(n))) {
    Failed("cannot write", indexPath_);
    // A line cut short would end the index there for good: what it wrote goes again.
    if (::ftruncate(indexFd_, static_cast<off_t>(indexEnd_)) != 0) CloseFd(indexFd_);
    return false;
  }
  indexEnd_ += static_cast<uint64_t>(n);
  offsetOf_[static_cast<size_t>(index)] = static_cast<int64_t>(dataEnd_);
  order_.push_back(index);
  dataEnd_ += bytes.size();
  error_.clear();
  return true;
}

bool PieceStore::Failed(const char* what, const std::filesystem::path& path) {
  // Saved first, because the string building and tracing below may change errno. The constant
  // false lets callers return this call directly.
  errno_ = errno;
  error_ = std::string(what) + " " + path.string() + ": " + std::strerror(errno_);
  Trace("%s", error_.c_str());
  return false;
}

bool PieceStore::DiskFull() const {
  // Success clears error_ but leaves errno_ as it was, so the text decides whether errno_ still
  // applies. An exhausted quota counts as a full disk.
  return !error_.empty() && (errno_ == ENOSPC || errno_ == EDQUOT);
}

bool PieceStore::Read(int32_t index, uint32_t begin, char* buffer, uint32_t length) const {
  if (!Has(index)) return false;
  auto pieceLength = static_cast<uint64_t>(LengthOf(index));
  // Widened to 64 bits before adding: in 32 bits, 4294967295 + 1 would wrap to 0 and pass the
  // check.
  if (static_cast<uint64_t>(begin) + length > pieceLength) return false;
  if (!OpenData()) return false;
  return PreadAll(dataFd_, buffer, length,
                  static_cast<uint64_t>(offsetOf_[static_cast<size_t>(index)]) + begin);
}

bool PieceStore::Assemble(const TorrentMetainfo& meta,
                          const std::filesystem::path& downloadDirectory,
                          std::vector<std::filesystem::path>* written, bool folder) {
  // The store goes only after everything is written, so a failed or interrupted assembly can be
  // run again from it.
  if (!WriteFinished(meta, downloadDirectory, written, folder)) return false;
  DeleteFiles();
  return true;
}

bool PieceStore::WriteFinished(const TorrentMetainfo& meta,
                               const std::filesystem::path& downloadDirectory,
                               std::vector<std::filesystem::path>* written, bool folder) {
  // order_ holds no duplicates, so its size alone shows whether every piece is there.
  if (static_cast<int32_t>(order_.size()) != pieceCount_) return false;
  if (!OpenData()) return Failed("cannot open", dataPath_);
  const std::vector<std::filesystem::path> layout = FileSelection::Layout(meta, folder);

  // A single file whose pieces were stored in order is the data file itself: it is linked into
  // place (never over an existing name) instead of copied.
  bool inOrder = true;
  for (size_t i = 0; i < order_.size() && inOrder; ++i)
    inOrder = order_[i] == static_cast<int32_t>(i);
  if (meta.FileCount() == 0 && inOrder) {
    // With the order {0, 1, 2} the data file equals the content byte for byte; {1, 0, 2} would
    // need the copy below.
    std::error_code ec;
    std::filesystem::create_directories(downloadDirectory, ec);
    const std::filesystem::path wanted = downloadDirectory / layout[0];
    // Linked before a kill that came ahead of the store's removal: it is this file already.
    if (SameBytes(wanted, 0, meta.TotalLength())) {
      if (written) written->push_back(wanted);
      return true;
    }
    std::filesystem::path path = FreeFilePath(downloadDirectory, layout[0].string());
    // On the disk before it has its name.
    if (::fsync(dataFd_) != 0) return Failed("cannot write", dataPath_);
    // The link gives the same file a second name, so no store descriptor should stay open on what
    // is now the finished file. DeleteFiles later removes just the store's own name for it.
    CloseFiles();
    if (::link(dataPath_.c_str(), path.c_str()) == 0) {
      SyncDirectory(downloadDirectory);
      if (written) written->push_back(path);
      return true;
    }
    if (!OpenData()) return Failed("cannot open", dataPath_);  // another file system: copied
  }
  std::vector<std::filesystem::path> paths;
  // The folder is chosen once for all files, so they stay together even when the torrent's own
  // name is taken.
  const std::vector<std::filesystem::path> placed =
      folder && meta.FileCount() > 0 ? InFolder(layout, FolderName(meta, downloadDirectory, layout))
                                     : layout;
  if (!AssembleFiles(meta, downloadDirectory, placed, std::vector<bool>(placed.size(), true),
                     &paths))
    return false;
  if (written) written->insert(written->end(), paths.begin(), paths.end());
  return true;
}

// Picks the first name that is free, an empty directory, or a directory already holding one of
// these files with identical bytes. A "Show" filled with other things leads on to "Show 1"; a
// half-finished "Show" of this torrent is continued. After 10000 tries the next name is returned
// unchecked.
std::string PieceStore::FolderName(const TorrentMetainfo& meta,
                                   const std::filesystem::path& downloadDirectory,
                                   const std::vector<std::filesystem::path>& layout) const {
  if (layout.empty() || layout[0].begin() == layout[0].end()) return {};
  std::string name = layout[0].begin()->string();
  OpenData();
  std::vector<uint64_t> lengths;
  for (const TorrentFile& f : meta.Files())
    lengths.push_back(static_cast<uint64_t>(f.length < 0 ? 0 : f.length));
  for (int i = 0; i < 10000; ++i, name = NextFolderName(name)) {
    const std::filesystem::path folder = downloadDirectory / name;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(folder, ec);
    if (status.type() == std::filesystem::file_type::not_found) return name;
    if (!std::filesystem::is_directory(status)) continue;
    if (std::filesystem::is_empty(folder, ec) && !ec) return name;
    // One of these files in it with the very bytes: an assembly of this torrent a kill cut short.
    uint64_t at = 0;
    for (size_t f = 0; f < layout.size() && f < lengths.size(); ++f) {
      const std::filesystem::path inside = layout[f].lexically_relative(*layout[f].begin());
      // Empty files are passed over because any empty file would match them and claim a foreign
      // folder. `inside` is the path without its first level, as `folder` already stands for that.
      if (lengths[f] > 0 && SameBytes(folder / inside, at, lengths[f])) return name;
      at += lengths[f];
    }
  }
  return name;
}

// Swaps the first level of each path: with the folder "Show 1", "Show/a.mkv" becomes "Show
// 1/a.mkv". An empty folder name leaves the paths as they are.
std::vector<std::filesystem::path> PieceStore::InFolder(
    const std::vector<std::filesystem::path>& layout, const std::string& folder) {
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& p : layout) {
    if (folder.empty() || p.begin() == p.end()) {
      out.push_back(p);
      continue;
    }
    out.push_back(std::filesystem::path(folder) / p.lexically_relative(*p.begin()));
  }
  return out;
}

// Hands out a range of the torrent's content in order, one piece at a time, since neighbouring
// pieces may lie far apart in the data file. With pieces of 100, 100 bytes from 250 arrive as 50
// from piece 2 and 50 from piece 3. Every piece touched must be stored and the data file open. A
// zero length succeeds without calling `take`, and a false from `take` ends the walk.
bool PieceStore::ForEachSpan(uint64_t begin, uint64_t length,
                             const std::function<bool(const char*, size_t)>& take) const {
  const auto pieceLength = static_cast<uint64_t>(pieceLength_);
  std::vector<char> buffer(static_cast<size_t>(pieceLength_));
  for (uint64_t pos = begin; pos < begin + length;) {
    const auto piece = static_cast<int32_t>(pos / pieceLength);
    const uint64_t within = pos % pieceLength;
    const uint64_t n =
        std::min(static_cast<uint64_t>(LengthOf(piece)) - within, begin + length - pos);
    if (!PreadAll(dataFd_, buffer.data(), n,
                  static_cast<uint64_t>(offsetOf_[static_cast<size_t>(piece)]) + within))
      return false;
    if (!take(buffer.data(), n)) return false;
    pos += n;
  }
  return true;
}

// Tells whether `path` is a regular file holding exactly this range of the content. The size is
// compared first, so most other files are ruled out without reading; a link or an unreadable file
// counts as different.
bool PieceStore::SameBytes(const std::filesystem::path& path, uint64_t begin,
                           uint64_t length) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st = {};
  struct stat data = {};
  bool same =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == length;
  // The data file linked into place is the same file: nothing to read.
  if (same &&
      !(::fstat(dataFd_, &data) == 0 && data.st_dev == st.st_dev && data.st_ino == st.st_ino)) {
    std::vector<char> theirs;
    uint64_t at = 0;
    same = ForEachSpan(begin, length, [&](const char* bytes, size_t n) {
      theirs.resize(n);
      const bool equal =
          PreadAll(fd, theirs.data(), n, at) && std::memcmp(theirs.data(), bytes, n) == 0;
      at += n;
      return equal;
    });
  }
  ::close(fd);
  return same;
}

// Writes the files marked in `write`, and checks that all their pieces are stored before it
// creates anything. `written` ends up with one entry per file in `layout`, left empty for those
// not written, so indices keep matching.
bool PieceStore::AssembleFiles(const TorrentMetainfo& meta,
                               const std::filesystem::path& downloadDirectory,
                               const std::vector<std::filesystem::path>& layout,
                               const std::vector<bool>& write,
                               std::vector<std::filesystem::path>* written) {
  if (written) written->assign(layout.size(), {});
  if (layout.size() != write.size() || pieceLength_ <= 0) return false;
  std::vector<uint64_t> lengths;
  if (meta.FileCount() == 0) {
    lengths.push_back(meta.TotalLength());
  } else {
    for (const TorrentFile& f : meta.Files())
      lengths.push_back(static_cast<uint64_t>(f.length < 0 ? 0 : f.length));
  }
  if (lengths.size() != layout.size()) return false;
  // Every piece holding bytes of a file to write must be stored.
  const auto pieceLength = static_cast<uint64_t>(pieceLength_);
  uint64_t at = 0;
  std::vector<uint64_t> begins;
  for (size_t f = 0; f < lengths.size(); ++f) {
    begins.push_back(at);
    if (write[f] && lengths[f] > 0) {
      // The range includes the piece of the last byte: a file at 250 of length 100 with pieces of
      // 100 needs 2 to (250 + 100 - 1) / 100 = 3. The length test above keeps the - 1 from
      // wrapping for an empty file at 0.
      for (uint64_t p = at / pieceLength; p <= (at + lengths[f] - 1) / pieceLength; ++p) {
        if (!Has(static_cast<int32_t>(p))) return false;
      }
    }
    at += lengths[f];
  }
  if (!OpenData()) return Failed("cannot open", dataPath_);
  std::error_code ec;
  std::filesystem::create_directories(downloadDirectory, ec);

  // Remembers the directory actually used for each level. If "a" is taken by a file, the first
  // lookup makes "a 1"; asking MakeDirectory again for the next file would make "a 2" and split
  // the folder.
  std::map<std::string, std::filesystem::path> madeDirectories;  // relative path -> on disk
  for (size_t f = 0; f < layout.size(); ++f) {
    // Padding is zeros in the pieces, never a file.
    if (!write[f] || (f < meta.Files().size() && meta.Files()[f].pad)) continue;
    std::filesystem::path dir = downloadDirectory;
    std::filesystem::path relative;
    // Walks the levels above the file name; std::next needs a path with at least one part.
    for (auto part = layout[f].begin(); std::next(part) != layout[f].end(); ++part) {
      relative /= *part;
      auto found = madeDirectories.find(relative.string());
      if (found == madeDirectories.end()) {
        std::filesystem::path made = MakeDirectory(dir, part->string());
        if (made.empty()) return Failed("cannot create", dir / *part);
        found = madeDirectories.emplace(relative.string(), made).first;
      }
      dir = found->second;
    }
    const std::string name = layout[f].filename().string();
    // Written by an assembly that a kill cut short after this file had its name.
    if (SameBytes(dir / name, begins[f], lengths[f])) {
      if (written) (*written)[f] = dir / name;
      continue;
    }
    // Written under a moving name in the download directory, synced, then renamed: the final
    // name never holds a short file, and one that is there is never replaced.
    int out = -1;
    const std::filesystem::path moving = CreateMovingFile(downloadDirectory, &out);
    if (out < 0) return Failed("cannot create a file in", downloadDirectory);
    bool ok = ForEachSpan(begins[f], lengths[f],
                          [&](const char* bytes, size_t n) { return WriteAll(out, bytes, n); });
    ok = ok && ::fsync(out) == 0;
    if (!ok) Failed("cannot write", dir / name);
    // close can report a write error of its own. It runs whether or not ok is set, but an earlier
    // failure keeps its message.
    if (::close(out) != 0 && ok) ok = Failed("cannot write", dir / name);
    std::filesystem::path path;
    if (ok) {
      path = MoveWithoutReplacing(moving, dir, FreeFilePath(dir, name).filename().string());
      if (path.empty()) ok = Failed("cannot name", dir / name);
    }
    if (!ok) {
      // Only the unfinished file is removed. Files already in place stay, and a later run
      // recognises them through SameBytes.
      std::filesystem::remove(moving, ec);
      return false;
    }
    if (written) (*written)[f] = path;
  }
  error_.clear();
  return true;
}

// Removes the files but leaves the in-memory state as it was until Configure or Load resets it.
// The data goes before the index; a kill in between leaves an index that Load cuts to nothing.
void PieceStore::DeleteFiles() {
  CloseFiles();
  std::error_code ec;
  std::filesystem::remove(dataPath_, ec);
  std::filesystem::remove(indexPath_, ec);
}

}  // namespace mirelune
