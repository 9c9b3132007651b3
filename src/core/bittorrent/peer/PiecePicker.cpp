/*
 * Tracks a torrent's unfinished pieces block by block and decides which blocks a peer is asked for
 * next. Reset sets the piece count that bounds the indexes, so it comes before the rest. Pick
 * raises a block's request count as it hands the block out; Release or Arrive lowers it again.
 * Arrive copies the bytes in and reports when a piece is full; the caller then reads Data and
 * Contributors and ends with Remove or Restart.
 */
#include "core/bittorrent/peer/PiecePicker.h"

#include <algorithm>
#include <cstring>

namespace mirelune {
namespace {

constexpr uint32_t kBlock = PeerWire::kBlockLength;

// The highest bit of a byte is the lowest index: index 10 is byte 1, mask 0x80 >> 2 = 0x20. An
// index past the end of a short bitfield reads as not set.
bool BitSet(const std::vector<uint8_t>& bits, int32_t index) {
  if (index < 0) return false;
  auto byte = static_cast<size_t>(index) / 8;
  return byte < bits.size() && (bits[byte] & (0x80 >> (index % 8))) != 0;
}

}  // namespace

void PiecePicker::Reset(int32_t pieceCount, int32_t pieceLength, uint64_t totalLength) {
  pieceLength_ = pieceLength;
  totalLength_ = totalLength;
  availability_.assign(static_cast<size_t>(std::max(pieceCount, 0)), 0);
  // Drops the buffers too, so views from Data do not outlive a Reset.
  pieces_.clear();
}

void PiecePicker::AddPeer(const std::vector<uint8_t>& bits) {
  for (int32_t i = 0; i < PieceCount(); ++i)
    if (BitSet(bits, i)) ++availability_[static_cast<size_t>(i)];
}

void PiecePicker::RemovePeer(const std::vector<uint8_t>& bits) {
  for (int32_t i = 0; i < PieceCount(); ++i) {
    int32_t& a = availability_[static_cast<size_t>(i)];
    // The check for zero keeps the count from going negative when a bitfield holds pieces that
    // were not counted before.
    if (BitSet(bits, i) && a > 0) --a;
  }
}

void PiecePicker::AddHave(int32_t index) {
  if (index >= 0 && index < PieceCount()) ++availability_[static_cast<size_t>(index)];
}

int32_t PiecePicker::Availability(int32_t index) const {
  return index >= 0 && index < PieceCount() ? availability_[static_cast<size_t>(index)] : 0;
}

int32_t PiecePicker::LengthOf(int32_t index) const {
  if (index < 0 || index >= PieceCount()) return 0;
  // Widened to 64 bits before multiplying, since the offset in a large torrent does not fit in 32.
  // The last piece may be short: with pieces of 100 and a total of 250, piece 2 begins at 200 and
  // is 50 long.
  uint64_t begin = static_cast<uint64_t>(index) * static_cast<uint64_t>(pieceLength_);
  return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(pieceLength_),
                                                 totalLength_ > begin ? totalLength_ - begin : 0));
}

PiecePicker::Piece& PiecePicker::Start(int32_t index) {
  // Map nodes do not move, so this reference and the pointers Pick collects stay valid while more
  // pieces are started.
  Piece& p = pieces_[index];
  auto length = static_cast<size_t>(LengthOf(index));
  // Rounds up, so a short tail gets a block of its own.
  size_t blocks = (length + kBlock - 1) / kBlock;
  p.data.assign(length, '\0');
  p.from.assign(blocks, 0);
  p.requests.assign(blocks, 0);
  p.received = 0;
  return p;
}

void PiecePicker::TakeFree(int32_t index, Piece& piece, size_t count,
                           std::vector<BlockRequest>& out) {
  // count limits the whole of out, including blocks put there by earlier calls, not what this call
  // adds.
  for (size_t b = 0; b < piece.from.size() && out.size() < count; ++b) {
    if (piece.from[b] != 0 || piece.requests[b] != 0) continue;
    auto begin = static_cast<uint32_t>(b * kBlock);
    uint32_t length = std::min<uint32_t>(kBlock, static_cast<uint32_t>(piece.data.size()) - begin);
    // Counted at once, so the next Pick for another peer passes over this block.
    ++piece.requests[b];
    out.push_back({static_cast<uint32_t>(index), begin, length});
  }
}

int32_t PiecePicker::Choose(const std::vector<uint8_t>& peerBits, int32_t piecesHad,
                            const std::function<bool(int32_t)>& wanted, bool& noneLeft) {
  noneLeft = true;
  const bool randomly = piecesHad < kRandomFirstPieces;
  int32_t chosen = -1;
  int32_t rarest = 0;
  uint32_t ties = 0;
  for (int32_t i = 0; i < PieceCount(); ++i) {
    if (pieces_.count(i) > 0 || !wanted(i)) continue;
    // Set before the peer's bits are looked at: a wanted piece this peer lacks still holds off the
    // end game.
    noneLeft = false;
    if (!BitSet(peerBits, i)) continue;
    // In the random phase every candidate counts as 0, so they all tie and the draw below decides.
    const int32_t a = randomly ? 0 : availability_[static_cast<size_t>(i)];
    if (chosen < 0 || a < rarest) {
      chosen = i;
      rarest = a;
      ties = 1;
    } else if (a == rarest) {
      // Each of the equally rare pieces is kept with the same chance.
      ++ties;
      // With candidates 5, 7 and 9, 7 replaces 5 with chance 1/2 and 9 replaces the survivor with
      // chance 1/3, which leaves each at 1/3. A rarer piece starts the count again at 1.
      if (std::uniform_int_distribution<uint32_t>(0, ties - 1)(random_) == 0) chosen = i;
    }
  }
  return chosen;
}

std::vector<BlockRequest> PiecePicker::Pick(
    size_t count, const std::vector<uint8_t>& peerBits, int32_t piecesHad,
    const std::function<bool(int32_t)>& wanted,
    const std::function<bool(const BlockRequest&)>& askedHere) {
  std::vector<BlockRequest> out;
  if (count == 0) return out;
  // Pieces in progress, the most complete first.
  std::vector<std::pair<int32_t, Piece*>> partial;
  for (auto& [index, piece] : pieces_) {
    if (BitSet(peerBits, index) && wanted(index)) partial.emplace_back(index, &piece);
  }
  // Stable, so equally complete pieces stay in index order.
  std::stable_sort(partial.begin(), partial.end(), [](const auto& a, const auto& b) {
    return a.second->received > b.second->received;
  });
  for (auto& [index, piece] : partial) {
    if (out.size() >= count) return out;
    TakeFree(index, *piece, count, out);
  }
  bool noneLeft = false;
  while (out.size() < count) {
    int32_t index = Choose(peerBits, piecesHad, wanted, noneLeft);
    if (index < 0) break;
    Piece& piece = Start(index);
    TakeFree(index, piece, count, out);
    // Kept for the end game pass below, which walks partial and not pieces_.
    partial.emplace_back(index, &piece);
  }
  if (!noneLeft || out.size() >= count) return out;
  // The end game: every wanted piece is in progress. Blocks still missing are asked of this
  // peer as well, those asked the fewest times first.
  for (uint16_t times = 1; times <= 4 && out.size() < count; ++times) {
    for (auto& [index, piece] : partial) {
      for (size_t b = 0; b < piece->from.size() && out.size() < count; ++b) {
        // Each round takes blocks with exactly that many requests out, so a block with five or
        // more is not asked for again.
        if (piece->from[b] != 0 || piece->requests[b] != times) continue;
        auto begin = static_cast<uint32_t>(b * kBlock);
        uint32_t length =
            std::min<uint32_t>(kBlock, static_cast<uint32_t>(piece->data.size()) - begin);
        BlockRequest r{static_cast<uint32_t>(index), begin, length};
        // out is searched as well, because a block added in this call may have moved up to the
        // count of a later round.
        if (askedHere(r) || std::find(out.begin(), out.end(), r) != out.end()) continue;
        ++piece->requests[b];
        out.push_back(r);
      }
    }
  }
  return out;
}

void PiecePicker::Release(const BlockRequest& request) {
  auto it = pieces_.find(static_cast<int32_t>(request.index));
  if (it == pieces_.end()) return;
  size_t b = request.begin / kBlock;
  // A request for a piece already removed, or a count already at zero, is ignored.
  if (b < it->second.requests.size() && it->second.requests[b] > 0) --it->second.requests[b];
}

bool PiecePicker::AskedElsewhere(const BlockRequest& request) const {
  auto it = pieces_.find(static_cast<int32_t>(request.index));
  if (it == pieces_.end()) return false;
  size_t b = request.begin / kBlock;
  // Counts whatever is still out, so ask after Arrive has taken off the request just answered.
  return b < it->second.requests.size() && it->second.requests[b] > 0;
}

PiecePicker::Arrival PiecePicker::Arrive(PeerToken from, uint32_t index, uint32_t begin,
                                         std::string_view data, bool requested) {
  auto it = pieces_.find(static_cast<int32_t>(index));
  if (it == pieces_.end() || begin % kBlock != 0) return Arrival::kUnwanted;
  Piece& p = it->second;
  size_t b = begin / kBlock;
  if (b >= p.from.size()) return Arrival::kUnwanted;
  // The last block of a piece must have exactly its shorter length; a wrong size is turned away
  // before any state changes.
  const size_t expected = std::min<size_t>(kBlock, p.data.size() - begin);
  if (data.size() != expected) return Arrival::kUnwanted;
  // Done before the duplicate check, as a block that came too late still answers its request.
  if (requested && p.requests[b] > 0) --p.requests[b];
  if (p.from[b] != 0) return Arrival::kUnwanted;
  std::memcpy(p.data.data() + begin, data.data(), data.size());
  // 0 marks a missing block, so a sender numbered 0 is stored as the all-ones value.
  p.from[b] = from == 0 ? ~PeerToken{0} : from;
  ++p.received;
  return p.received == p.from.size() ? Arrival::kPieceDone : Arrival::kTaken;
}

std::string_view PiecePicker::Data(int32_t index) const {
  auto it = pieces_.find(index);
  if (it == pieces_.end()) return {};
  return std::string_view(it->second.data.data(), it->second.data.size());
}

// Call it before Remove or Restart, which both forget who sent what.
std::vector<PiecePicker::PeerToken> PiecePicker::Contributors(int32_t index) const {
  std::vector<PeerToken> out;
  auto it = pieces_.find(index);
  if (it == pieces_.end()) return out;
  for (PeerToken t : it->second.from)
    if (t != 0 && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  return out;
}

void PiecePicker::Remove(int32_t index) { pieces_.erase(index); }

void PiecePicker::Restart(int32_t index) {
  auto it = pieces_.find(index);
  if (it == pieces_.end()) return;
  // Requests still out stay counted: their answers are taken as they come.
  std::fill(it->second.from.begin(), it->second.from.end(), 0);
  // Must stay equal to the number of nonzero entries in from, or Arrive would report the piece
  // done at the wrong time.
  it->second.received = 0;
}

uint64_t PiecePicker::BytesInProgress() const {
  uint64_t bytes = 0;
  for (const auto& [index, piece] : pieces_) {
    for (size_t b = 0; b < piece.from.size(); ++b) {
      if (piece.from[b] != 0) bytes += std::min<uint64_t>(kBlock, piece.data.size() - b * kBlock);
    }
  }
  return bytes;
}

}  // namespace mirelune
