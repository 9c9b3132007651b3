// The choice of blocks shared by a torrent's connections: rarest first after a few random first
// pieces, pieces in progress finished first and shared, skipped pieces never asked for, the end
// game asking a second peer for what is still out, and a failed piece fetched again whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/bittorrent/peer/PiecePicker.h"

namespace mirelune {
namespace {

constexpr uint32_t kBlock = PeerWire::kBlockLength;

std::vector<uint8_t> Bits(int32_t count, const std::set<int32_t>& pieces) {
  std::vector<uint8_t> bits((static_cast<size_t>(count) + 7) / 8, 0);
  for (int32_t i : pieces)
    bits[static_cast<size_t>(i) / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return bits;
}

struct PickerFixture {
  // Pieces of two blocks each.
  explicit PickerFixture(int32_t count) : count(count) {
    picker.Reset(count, 2 * kBlock, uint64_t{2} * kBlock * static_cast<uint64_t>(count));
  }
  std::vector<BlockRequest> Pick(size_t n, const std::set<int32_t>& peerHas, int32_t had = 10,
                                 const std::vector<BlockRequest>& askedHere = {}) {
    return picker.Pick(
        n, Bits(count, peerHas), had, [&](int32_t i) { return wanted.count(i) == 0 || wanted[i]; },
        [&](const BlockRequest& r) {
          return std::find(askedHere.begin(), askedHere.end(), r) != askedHere.end();
        });
  }
  int32_t count;
  PiecePicker picker;
  std::map<int32_t, bool> wanted;
};

TEST(PiecePickerTest, RarestPieceFirstAmongThoseThePeerHas) {
  struct Case {
    const char* what;
    std::vector<std::set<int32_t>> others;  // what the other peers have
    std::set<int32_t> peer;
    int32_t expected;
  };
  const Case cases[] = {
      {"the one piece nobody else has", {{0, 1, 2}, {0, 1, 2}}, {0, 1, 2, 3}, 3},
      {"fewest holders", {{0, 1, 2, 3}, {0, 2, 3}, {0, 3}}, {0, 1, 2, 3}, 1},
      {"only among the peer's own", {{0, 1, 2, 3}, {0, 2}}, {0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PickerFixture f(4);
    for (const auto& o : c.others) f.picker.AddPeer(Bits(4, o));
    f.picker.AddPeer(Bits(4, c.peer));
    std::vector<BlockRequest> got = f.Pick(2, c.peer);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ((BlockRequest{static_cast<uint32_t>(c.expected), 0, kBlock}), got[0]);
    EXPECT_EQ((BlockRequest{static_cast<uint32_t>(c.expected), kBlock, kBlock}), got[1]);
  }
}

TEST(PiecePickerTest, EquallyRareAndFirstPiecesAreChosenAtRandom) {
  // Piece 0 and 5 are equally rare; before four pieces are had any piece may come first.
  std::set<int32_t> rare;
  std::set<int32_t> first;
  for (int run = 0; run < 200; ++run) {
    PickerFixture f(8);
    f.picker.AddPeer(Bits(8, {1, 2, 3, 4, 6, 7}));
    f.picker.AddPeer(Bits(8, {0, 1, 2, 3, 4, 5, 6, 7}));
    rare.insert(static_cast<int32_t>(f.Pick(1, {0, 1, 2, 3, 4, 5, 6, 7}).at(0).index));
    PickerFixture g(8);
    g.picker.AddPeer(Bits(8, {0, 1, 2, 3, 4, 5, 6, 7}));
    first.insert(static_cast<int32_t>(g.Pick(1, {0, 1, 2, 3, 4, 5, 6, 7}, 0).at(0).index));
  }
  EXPECT_EQ((std::set<int32_t>{0, 5}), rare);
  EXPECT_GT(first.size(), 4u);
}

TEST(PiecePickerTest, PiecesInProgressAreFinishedFirstAndShared) {
  PickerFixture f(6);
  f.picker.Reset(6, 4 * kBlock, uint64_t{4} * kBlock * 6);
  f.picker.AddPeer(Bits(6, {0, 1, 2, 3, 4, 5}));
  // One peer takes blocks of two pieces at once: all four of one, one of the next.
  std::vector<BlockRequest> a = f.Pick(5, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(5u, a.size());
  const uint32_t p = a[0].index;
  const uint32_t q = a[4].index;
  EXPECT_NE(p, q);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p, a[i].index);
  // Two blocks of p arrive; the peer goes, its other requests come back. The next peer is asked
  // for p's missing blocks before q's and before any new piece.
  const std::string block(kBlock, 'x');
  EXPECT_EQ(PiecePicker::Arrival::kTaken, f.picker.Arrive(1, p, 0, block, true));
  EXPECT_EQ(PiecePicker::Arrival::kTaken, f.picker.Arrive(1, p, kBlock, block, true));
  EXPECT_EQ(PiecePicker::Arrival::kUnwanted, f.picker.Arrive(1, p, kBlock, block, false));
  for (size_t i = 2; i < 5; ++i) f.picker.Release(a[i]);
  EXPECT_EQ(2u * kBlock, f.picker.BytesInProgress());
  std::vector<BlockRequest> b = f.Pick(6, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(6u, b.size());
  EXPECT_EQ((BlockRequest{p, 2 * kBlock, kBlock}), b[0]);
  EXPECT_EQ((BlockRequest{p, 3 * kBlock, kBlock}), b[1]);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(q, b[i].index);
  // A third peer with q shares it: q's blocks are all asked, so it starts another piece.
  std::vector<BlockRequest> c = f.Pick(1, {0, 1, 2, 3, 4, 5});
  ASSERT_EQ(1u, c.size());
  EXPECT_NE(p, c[0].index);
  EXPECT_NE(q, c[0].index);
  EXPECT_EQ(PiecePicker::Arrival::kTaken, f.picker.Arrive(2, p, 2 * kBlock, block, true));
  EXPECT_EQ(PiecePicker::Arrival::kPieceDone, f.picker.Arrive(3, p, 3 * kBlock, block, true));
  EXPECT_EQ((std::vector<PiecePicker::PeerToken>{1, 2, 3}), f.picker.Contributors(p));
}

TEST(PiecePickerTest, SkippedAndHadPiecesAreNeverAsked) {
  PickerFixture f(4);
  f.wanted = {{0, false}, {1, false}, {3, false}};
  f.picker.AddPeer(Bits(4, {0, 1, 2, 3}));
  std::vector<BlockRequest> got = f.Pick(10, {0, 1, 2, 3});
  ASSERT_EQ(2u, got.size());
  for (const BlockRequest& r : got) EXPECT_EQ(2u, r.index);
  // Skipped after it was started: its blocks are not asked for any more.
  f.wanted[2] = false;
  f.picker.Release(got[1]);
  EXPECT_TRUE(f.Pick(10, {0, 1, 2, 3}).empty());
}

TEST(PiecePickerTest, EndGameAsksAnotherPeerForWhatIsStillOutButNeverTheSamePeerTwice) {
  PickerFixture f(2);
  f.picker.AddPeer(Bits(2, {0, 1}));
  f.picker.AddPeer(Bits(2, {0, 1}));
  std::vector<BlockRequest> first = f.Pick(10, {0, 1});
  ASSERT_EQ(4u, first.size());
  // Everything is asked: the same peer gets nothing more, another gets the same blocks.
  EXPECT_TRUE(f.Pick(10, {0, 1}, 10, first).empty());
  std::vector<BlockRequest> second = f.Pick(10, {0, 1});
  auto order = [](const BlockRequest& x, const BlockRequest& y) {
    return std::tie(x.index, x.begin) < std::tie(y.index, y.begin);
  };
  std::sort(first.begin(), first.end(), order);
  std::sort(second.begin(), second.end(), order);
  EXPECT_EQ(first, second);
  const std::string block(kBlock, 'y');
  const BlockRequest& r = first[0];
  EXPECT_EQ(PiecePicker::Arrival::kTaken, f.picker.Arrive(2, r.index, r.begin, block, true));
  EXPECT_TRUE(f.picker.AskedElsewhere(r)) << "the first peer's request is to be cancelled";
  EXPECT_EQ(PiecePicker::Arrival::kUnwanted, f.picker.Arrive(1, r.index, r.begin, block, true));
  EXPECT_FALSE(f.picker.AskedElsewhere(first[0]));
}

TEST(PiecePickerTest, FailedPieceIsFetchedAgainWhole) {
  PickerFixture f(1);
  f.picker.AddPeer(Bits(1, {0}));
  std::vector<BlockRequest> got = f.Pick(2, {0});
  ASSERT_EQ(2u, got.size());
  const std::string block(kBlock, 'z');
  f.picker.Arrive(7, 0, 0, block, true);
  ASSERT_EQ(PiecePicker::Arrival::kPieceDone, f.picker.Arrive(7, 0, kBlock, block, true));
  EXPECT_EQ(block + block, f.picker.Data(0));
  EXPECT_EQ((std::vector<PiecePicker::PeerToken>{7}), f.picker.Contributors(0));
  f.picker.Restart(0);
  EXPECT_EQ(0u, f.picker.BytesInProgress());
  EXPECT_EQ(got, f.Pick(2, {0}));
  // A block of the wrong length is not taken.
  EXPECT_EQ(PiecePicker::Arrival::kUnwanted, f.picker.Arrive(8, 0, 0, block.substr(1), true));
}

}  // namespace
}  // namespace mirelune
