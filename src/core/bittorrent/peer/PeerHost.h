// What a peer connection needs of its torrent's controller: the metainfo, the own pieces, the
// piece store and the shared lists. CBTControl implements it; tests hand a connection a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirelune {

class TorrentMetainfo;
struct PexMessage;

// The first bytes of a piece that a closed connection had received, for the next connection.
struct PartialPiece {
  int32_t index = -1;
  std::string bytes;
};

class PeerHost {
 public:
  virtual ~PeerHost() = default;

  virtual const TorrentMetainfo& Meta() const = 0;
  // ceil(piece count / 8) bytes, the most significant bit of byte 0 for piece 0.
  virtual const std::vector<uint8_t>& OwnBitfield() const = 0;
  virtual int32_t PiecesHad() const = 0;
  // Pieces still to download: those missing, less any the user chose to skip.
  virtual int32_t PiecesToFetch() const;
  // True when another open connection works on the piece or the piece is stored.
  virtual bool IsPieceTaken(int32_t index) const = 0;
  // A piece whose hash matched.
  virtual void PieceVerified(const char* data, int32_t length, int32_t index) = 0;
  // Bytes of a stored piece; false when it is not stored or the range is outside it.
  virtual bool ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) = 0;
  // The piece of the slowest open connection, for the end game; -1 when there is none.
  virtual int32_t EndGamePiece() const = 0;
  virtual void BackupPartialPiece(PartialPiece piece) = 0;
  // Takes the first saved partial piece that `wanted` accepts out of the list.
  virtual std::optional<PartialPiece> TakePartialPiece(
      const std::function<bool(int32_t index)>& wanted) = 0;
  virtual void AddUploaded(uint64_t bytes) = 0;
  // A peer exchange list a peer sent (taken at most once a minute per peer).
  virtual void PeersExchanged(const PexMessage& /*message*/) {}
  // The port of our listening socket, told to peers in the extension handshake (0: none).
  virtual uint16_t ExtensionListenPort() const { return 0; }
  // While the torrent seeds: an upload slot is free for an interested peer (it is unchoked at
  // once, without waiting for the choke cycle), and whether choked peers wait for one.
  virtual bool SeedSlotFree() const { return false; }
  virtual bool PeersWaitingForSlot() const { return false; }
};

}  // namespace mirelune
