// Which blocks a torrent's connections ask for, shared by all of them: how many peers have each
// piece (from their bitfields and haves), the pieces in progress with the blocks received so
// far and the requests out for the others, and the choice of what to ask next:
// - blocks of pieces already in progress first, the most complete piece first, so partial pieces
//   are finished (a piece in progress is shared by every peer that has it);
// - then a new piece: while fewer than kRandomFirstPieces are had, any piece at random (a first
//   complete piece to trade soon), afterwards the rarest, at random among the equally rare;
// - when every wanted block is received or asked for (the end game), blocks asked of others
//   that this peer has not been asked for yet; the connection that gets a block first has the
//   other requests for it cancelled.
// Runs on the loop's thread; no sockets inside.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "core/bittorrent/wire/PeerWire.h"

namespace mirelune {

class PiecePicker {
 public:
  // Who received a block: a connection's own number (0: nobody yet).
  using PeerToken = uint64_t;
  static constexpr int32_t kRandomFirstPieces = 4;

  // What a received block did.
  enum class Arrival {
    kUnwanted,   // no piece in progress has it, or it was received already
    kTaken,      // kept; the piece still misses blocks
    kPieceDone,  // kept and the piece is complete: check it (Data) and Remove or Restart it
  };

  void Reset(int32_t pieceCount, int32_t pieceLength, uint64_t totalLength);
  int32_t PieceCount() const { return static_cast<int32_t>(availability_.size()); }

  // Availability: a peer's bitfield when it arrives and when the peer goes, and its haves.
  void AddPeer(const std::vector<uint8_t>& bits);
  void RemovePeer(const std::vector<uint8_t>& bits);
  void AddHave(int32_t index);
  int32_t Availability(int32_t index) const;

  // Up to `count` blocks for a peer with `peerBits`. wanted(index): the piece is neither had nor
  // skipped. askedHere(request): this peer was asked for the block already (end game). The
  // blocks returned count as requested until Release or Arrive.
  std::vector<BlockRequest> Pick(size_t count, const std::vector<uint8_t>& peerBits,
                                 int32_t piecesHad, const std::function<bool(int32_t)>& wanted,
                                 const std::function<bool(const BlockRequest&)>& askedHere);
  // A request that will not be answered (choke, close, a slow peer's requests handed back).
  void Release(const BlockRequest& request);
  // A block's data; requested: it had been asked of this peer.
  Arrival Arrive(PeerToken from, uint32_t index, uint32_t begin, std::string_view data,
                 bool requested);
  // Other requests for the block are out (the end game): they are to be cancelled.
  bool AskedElsewhere(const BlockRequest& request) const;

  bool InProgress(int32_t index) const { return pieces_.count(index) > 0; }
  // A complete piece's bytes (valid until Remove or Restart).
  std::string_view Data(int32_t index) const;
  // The peers whose blocks make up the piece, each once.
  std::vector<PeerToken> Contributors(int32_t index) const;
  // The piece is had (verified) or no longer wanted.
  void Remove(int32_t index);
  // The piece failed its hash check: all of it is fetched again.
  void Restart(int32_t index);
  // Bytes received of the pieces in progress.
  uint64_t BytesInProgress() const;
  size_t PiecesInProgress() const { return pieces_.size(); }

 private:
  struct Piece {
    std::vector<char> data;
    std::vector<PeerToken> from;     // per block; 0 while not received
    std::vector<uint16_t> requests;  // per block: requests out
    size_t received = 0;
  };
  int32_t LengthOf(int32_t index) const;
  Piece& Start(int32_t index);
  // The next piece to start for the peer, or -1; noneLeft: no wanted piece is left to start.
  int32_t Choose(const std::vector<uint8_t>& peerBits, int32_t piecesHad,
                 const std::function<bool(int32_t)>& wanted, bool& noneLeft);
  void TakeFree(int32_t index, Piece& piece, size_t count, std::vector<BlockRequest>& out);

  int32_t pieceLength_ = 0;
  uint64_t totalLength_ = 0;
  std::vector<int32_t> availability_;
  std::map<int32_t, Piece> pieces_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace mirelune
