// What a peer connection needs of its torrent's controller: the metainfo, the own pieces, the
// piece store and the shared lists. CBTControl implements it; tests hand a connection a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelune {

class PiecePicker;
class TorrentMetainfo;
struct BlockRequest;
struct PexMessage;

class PeerHost {
 public:
  virtual ~PeerHost() = default;

  virtual const TorrentMetainfo& Meta() const = 0;
  // ceil(piece count / 8) bytes, the most significant bit of byte 0 for piece 0.
  virtual const std::vector<uint8_t>& OwnBitfield() const = 0;
  virtual int32_t PiecesHad() const = 0;
  // Pieces still to download: those missing, less any the user chose to skip.
  virtual int32_t PiecesToFetch() const;
  // The piece is neither had nor only of files the user skipped.
  virtual bool PieceWanted(int32_t index) const = 0;
  // The blocks asked of the torrent's peers and the pieces in progress.
  virtual PiecePicker& Picker() = 0;
  // A piece whose hash matched.
  virtual void PieceVerified(const char* data, int32_t length, int32_t index) = 0;
  // Bytes of a stored piece; false when it is not stored or the range is outside it.
  virtual bool ReadPiece(int32_t index, uint32_t begin, char* buffer, uint32_t length) = 0;
  // The connection `from` received a block that others were asked for too: their requests
  // are cancelled.
  virtual void BlockArrived(uint64_t /*from*/, const BlockRequest& /*request*/) {}
  // A piece failed its hash check; contributors: the tokens of the connections whose blocks it
  // held (`from`, the connection that found it, deals with itself).
  virtual void PieceFailed(int32_t /*index*/, const std::vector<uint64_t>& /*contributors*/,
                           uint64_t /*from*/) {}
  // A peer that sent bad data ("address:port" where it listens): not connected again.
  virtual void BanPeer(const std::string& /*peer*/) {}
  // How long a peer asked for blocks may send none before it counts as snubbed.
  virtual std::chrono::milliseconds SnubTime() const { return std::chrono::seconds(60); }
  virtual void AddUploaded(uint64_t bytes) = 0;
  // A peer exchange list a peer sent (taken at most once a minute per peer).
  virtual void PeersExchanged(const PexMessage& /*message*/) {}
  // The port of our listening socket, told to peers in the extension handshake (0: none).
  virtual uint16_t ExtensionListenPort() const { return 0; }
  // An upload slot is free for an interested peer (it is unchoked at once, without waiting for
  // the choke cycle), and whether choked peers wait for one.
  virtual bool SeedSlotFree() const { return false; }
  // The host chooses whom to unchoke (see Choker) and tells each connection; otherwise each
  // connection unchokes and chokes its peer on its own 32-tick cycle.
  virtual bool ChokesPeers() const { return false; }
  virtual bool PeersWaitingForSlot() const { return false; }
};

}  // namespace mirelune
