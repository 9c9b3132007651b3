// The pieces of a finished torrent read back from its assembled files, for uploading. Every
// piece is checked against its hash before a block of it leaves: a finished file changed on
// disk is never sent as the torrent's data. The last piece read is kept for the next blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelune {

class TorrentMetainfo;

class SeedSource {
 public:
  // The files in the torrent's order (one for a single-file torrent). False when they do not
  // match the torrent's file list.
  bool Open(const TorrentMetainfo& meta, const std::vector<std::filesystem::path>& files);
  bool IsOpen() const { return meta_ != nullptr; }
  void Close();
  // length bytes of piece index from offset begin; false when the range is outside the piece,
  // the files cannot be read or the piece no longer matches its hash.
  bool Read(int32_t index, uint32_t begin, char* buffer, uint32_t length);

 private:
  bool LoadPiece(int32_t index);

  struct File {
    std::filesystem::path path;
    uint64_t length = 0;
    bool pad = false;  // zeros, never on disk
  };
  const TorrentMetainfo* meta_ = nullptr;
  std::vector<File> files_;
  int32_t cached_ = -1;
  std::string piece_;
};

}  // namespace mirelune
