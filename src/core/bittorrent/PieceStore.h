// A torrent's verified pieces on disk until it is complete: a data file with the pieces in the
// order they were verified and an index file with one "index=N" line per piece in that order;
// then the assembly of the finished file or files in the download directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelune {

class TorrentMetainfo;

class PieceStore {
 public:
  // Checks the bytes of a stored piece while loading.
  using Verifier = std::function<bool(int32_t index, std::string_view bytes)>;

  PieceStore() = default;
  ~PieceStore();
  PieceStore(const PieceStore&) = delete;
  PieceStore& operator=(const PieceStore&) = delete;

  // The piece geometry and the two files; forgets what was loaded.
  void Configure(std::filesystem::path dataPath, std::filesystem::path indexPath,
                 int32_t pieceCount, int32_t pieceLength, int32_t lastPieceLength);

  // The piece indices of an index file's text, in order. Reading stops at the first line that is
  // not "index=N\n" with 0 <= N < pieceCount, that repeats an index, or that lacks its newline.
  static std::vector<int32_t> ParseIndex(std::string_view text, int32_t pieceCount);
  // Where piece `index` lies in the data file when the pieces were stored in `order`: the slot
  // times the piece length, less what the last piece is shorter when it came before.
  static uint64_t OffsetInData(const std::vector<int32_t>& order, int32_t index,
                               int32_t pieceLength, int32_t pieceCount, int32_t lastPieceLength);

  // Reads both files. Pieces whose bytes are missing or fail `verify` are dropped with every
  // piece stored after them, and both files are cut back to what is kept. Returns the bytes
  // stored (the data file's length). Once `stop` turns true it ends with nothing loaded and both
  // files as they were.
  uint64_t Load(const Verifier& verify, const std::atomic<bool>* stop = nullptr);
  // The pieces the index lists whose bytes lie in the data file, read without checking them:
  // what Load can keep at most.
  std::vector<int32_t> Listed() const;
  // Creates both files when missing, without truncating them.
  bool CreateFiles();

  bool Has(int32_t index) const;
  const std::vector<int32_t>& Order() const { return order_; }
  // Appends a verified piece (data first, then its index line). False on a write error (see
  // Error); the store is as before then.
  bool Store(int32_t index, std::string_view bytes);
  // length bytes of piece index from offset begin; false when the piece is not stored or the
  // range lies outside it.
  bool Read(int32_t index, uint32_t begin, char* buffer, uint32_t length) const;

  // Writes the finished content into downloadDirectory (every piece must be stored), never over
  // an existing file; then deletes the data and index files. The paths written are returned.
  // Each file gets its name only once all of it is on the disk; a file under that name with the
  // very same bytes (an assembly a kill cut short) is taken as it is. On failure (see Error) the
  // store is kept whole.
  // With `folder`, a multi-file torrent's files go into a folder named after the torrent.
  bool Assemble(const TorrentMetainfo& meta, const std::filesystem::path& downloadDirectory,
                std::vector<std::filesystem::path>* written, bool folder = false);
  // Assemble without deleting the store: the caller records where the files went first, so
  // that a kill in between finds either the store or the record.
  bool WriteFinished(const TorrentMetainfo& meta, const std::filesystem::path& downloadDirectory,
                     std::vector<std::filesystem::path>* written, bool folder = false);
  // Writes file f of the torrent to downloadDirectory / layout[f] (each level made free of
  // existing names) where write[f] is set; every piece holding bytes of those files must be
  // stored. The store stays. written gets one entry per file, empty for those not written.
  bool AssembleFiles(const TorrentMetainfo& meta, const std::filesystem::path& downloadDirectory,
                     const std::vector<std::filesystem::path>& layout,
                     const std::vector<bool>& write, std::vector<std::filesystem::path>* written);
  // The folder a multi-file torrent's files go into (layout's first level, a folder named after
  // the torrent) in downloadDirectory: that name when nothing is there, or a directory that is
  // empty or already holds one of these files with these very bytes (an assembly a kill cut
  // short); otherwise the next free name the way finished files get one ("Show 1", "Show 2"), so
  // another torrent's folder of the same name is never written into.
  std::string FolderName(const TorrentMetainfo& meta,
                         const std::filesystem::path& downloadDirectory,
                         const std::vector<std::filesystem::path>& layout) const;
  // layout with its first level replaced by folder.
  static std::vector<std::filesystem::path> InFolder(
      const std::vector<std::filesystem::path>& layout, const std::string& folder);
  // Deletes the data and index files.
  void DeleteFiles();
  // Why the last Store, Assemble or AssembleFiles failed ("cannot write PATH: No space left on
  // device"); empty after one that worked.
  const std::string& Error() const { return error_; }
  // The last failure was a full disk (or quota).
  bool DiskFull() const;
  void CloseFiles();

  const std::filesystem::path& DataPath() const { return dataPath_; }
  const std::filesystem::path& IndexPath() const { return indexPath_; }

 private:
  int32_t LengthOf(int32_t index) const;
  // Records errno's reason for what failed on path; false.
  bool Failed(const char* what, const std::filesystem::path& path);
  // The stored bytes of the content from begin, handed to take piece by piece; false when a read
  // or take fails.
  bool ForEachSpan(uint64_t begin, uint64_t length,
                   const std::function<bool(const char*, size_t)>& take) const;
  // path is a regular file holding exactly those bytes of the content.
  bool SameBytes(const std::filesystem::path& path, uint64_t begin, uint64_t length) const;
  bool OpenData() const;
  std::string IndexText() const;
  // Rewrites the index with the kept pieces and cuts the data file behind them.
  void Rewrite();

  std::filesystem::path dataPath_;
  std::filesystem::path indexPath_;
  int32_t pieceCount_ = 0;
  int32_t pieceLength_ = 0;
  int32_t lastPieceLength_ = 0;
  std::vector<int32_t> order_;
  std::vector<int64_t> offsetOf_;  // per piece: its offset in the data file, -1 when not stored
  uint64_t dataEnd_ = 0;
  mutable int dataFd_ = -1;  // opened on first use, read and write
  int indexFd_ = -1;
  uint64_t indexEnd_ = 0;  // the index file's length while it is open
  std::string error_;
  int errno_ = 0;
};

}  // namespace mirelune
