// What the program needs of a torrent file: announce URL and tiers, private flag, info hash, name,
// lengths, piece hashes and the file list, looked up in the dictionaries they belong to (the top
// one and its "info").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Sha1.h"

namespace mirelune {

struct BencodeTreeValue;

struct TorrentFile {
  int64_t length = 0;
  std::string directory;          // the first path element when the path has more than one
  std::string name;               // the last path element
  std::vector<std::string> path;  // every element, in order
  bool pad = false;               // alignment padding: zeros in the pieces, never written
};

class TorrentMetainfo {
 public:
  // Fills the fields from the bytes of a torrent file; may be called once per object. False when
  // the announce URL or the info dictionary is missing, or the bytes are malformed; what was
  // read before stays.
  bool Parse(std::string_view bytes);

  // True when the torrent can be downloaded: a name, a positive piece length, a total length
  // whose piece count matches the hashes, an info hash, and sane file records (no negative
  // length, no length or sum beyond what the largest piece count of the largest pieces holds).
  bool Usable() const;

  const std::string& AnnounceUrl() const { return announceUrl_; }
  // The trackers in tiers: "announce-list" when it names any, else "announce" as the one tier.
  std::vector<std::vector<std::string>> AnnounceTiers() const;
  // "private" is 1 in the info dictionary: peers only from the trackers.
  bool IsPrivate() const { return private_; }
  const std::string& Name() const { return name_; }
  uint64_t TotalLength() const { return totalLength_; }
  int32_t PieceLength() const { return pieceLength_; }
  int32_t PieceCount() const { return pieceCount_; }
  const std::string& PieceHashes() const { return pieceHashes_; }
  // The 20 bytes of piece i's SHA-1; empty when i is out of range.
  std::string_view PieceHash(int32_t index) const;
  // The length of piece i: the piece length, or what is left for the last piece; 0 out of range.
  int32_t PieceLengthOf(int32_t index) const;
  int32_t LastPieceLength() const { return PieceLengthOf(pieceCount_ - 1); }
  const std::vector<TorrentFile>& Files() const { return files_; }
  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  bool MultiFile() const { return multiFile_; }
  bool HasInfoHash() const { return hasInfoHash_; }
  const Sha1Digest& InfoHash() const { return infoHash_; }
  // The info dictionary as it stands in the file (what the info hash is taken over), for peers
  // that ask for the metadata.
  const std::string& InfoBytes() const { return infoBytes_; }

  // HTTP servers holding the content ("url-list").
  const std::vector<std::string>& WebSeeds() const { return webSeeds_; }
  // Why Parse returned false; empty when it did not.
  const std::string& Error() const { return error_; }

  // The lines written to the trace after a torrent is opened.
  std::string Summary() const;

 private:
  bool Refuse(std::string why);
  bool ReadInfo(const BencodeTreeValue& info);
  bool ReadFileRecord(const BencodeTreeValue& record);
  void ReadAnnounceList(const BencodeTreeValue& list);
  void ReadWebSeeds(const BencodeTreeValue& seeds);

  std::string announceUrl_;
  std::vector<std::vector<std::string>> announceList_;
  bool private_ = false;
  std::string name_;
  uint64_t totalLength_ = 0;
  int32_t pieceLength_ = 0;
  int32_t pieceCount_ = 0;
  std::string pieceHashes_;
  std::vector<TorrentFile> files_;
  bool multiFile_ = false;
  bool hasInfoHash_ = false;
  bool parsed_ = false;
  bool lengthsBroken_ = false;  // a negative or absurd length, or a sum past what pieces can hold
  Sha1Digest infoHash_{};
  std::string infoBytes_;
  std::vector<std::string> webSeeds_;
  std::string error_;
};

}  // namespace mirelune
