// The piece index of a torrent in progress, and the store's loader that trusts it only as far as
// the data file bears it out. Input: piece count, piece length and last piece length (one byte
// each), a byte n and n bytes of data file, then the index file's text. A stored piece is good
// when its first byte is its index. After loading, the files on disk must describe exactly the
// pieces kept, every kept piece must read back from where its place in the order says, and a
// second load must keep the same pieces without rewriting anything.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/bittorrent/PieceStore.h"
#include "core/common/FileUtil.h"

namespace {

using namespace mirelune;

bool Good(int32_t index, std::string_view bytes) {
  return !bytes.empty() && static_cast<uint8_t>(bytes[0]) == static_cast<uint8_t>(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz::InputBytes in(input, size);
  const int32_t pieceCount = in.U8() % 64 + 1;
  const int32_t pieceLength = in.U8() % 32 + 1;
  const int32_t lastLength = in.U8() % pieceLength + 1;
  const std::string_view data = in.Piece();
  const std::string_view index = in.Rest();

  const std::vector<int32_t> listed = PieceStore::ParseIndex(index, pieceCount);
  std::vector<bool> seen(static_cast<size_t>(pieceCount), false);
  for (int32_t i : listed) {
    FUZZ_CHECK(i >= 0 && i < pieceCount && !seen[static_cast<size_t>(i)]);
    seen[static_cast<size_t>(i)] = true;
  }

  const std::filesystem::path& dir = fuzz::ScratchDirectory();
  const std::filesystem::path dataPath = dir / "piece.data";
  const std::filesystem::path indexPath = dir / "piece.index";
  fuzz::WriteFile(dataPath, data);
  fuzz::WriteFile(indexPath, index);

  auto lengthOf = [&](int32_t i) { return i == pieceCount - 1 ? lastLength : pieceLength; };
  uint64_t stored = 0;
  std::vector<int32_t> order;
  {
    PieceStore store;
    store.Configure(dataPath, indexPath, pieceCount, pieceLength, lastLength);
    stored = store.Load(Good);
    order = store.Order();
    FUZZ_CHECK(order.size() <= listed.size());
    FUZZ_CHECK(std::equal(order.begin(), order.end(), listed.begin()));
    uint64_t sum = 0;
    std::string text;
    for (int32_t i : order) {
      sum += static_cast<uint64_t>(lengthOf(i));
      text += "index=" + std::to_string(i) + "\n";
    }
    FUZZ_CHECK(stored == sum);
    FUZZ_CHECK(std::filesystem::file_size(dataPath) == stored);
    FUZZ_CHECK(ReadFile(indexPath) == text);
    for (int32_t i = 0; i < pieceCount; ++i) {
      FUZZ_CHECK(store.Has(i) == (std::find(order.begin(), order.end(), i) != order.end()));
    }
    for (int32_t i : order) {
      std::string piece(static_cast<size_t>(lengthOf(i)), '\0');
      FUZZ_CHECK(store.Read(i, 0, piece.data(), static_cast<uint32_t>(piece.size())));
      FUZZ_CHECK(Good(i, piece));
      const uint64_t at = PieceStore::OffsetInData(order, i, pieceLength, pieceCount, lastLength);
      FUZZ_CHECK(at + piece.size() <= data.size() && data.substr(at, piece.size()) == piece);
      FUZZ_CHECK(!store.Read(i, 1, piece.data(), static_cast<uint32_t>(piece.size())));
    }
  }
  PieceStore again;
  again.Configure(dataPath, indexPath, pieceCount, pieceLength, lastLength);
  FUZZ_CHECK(again.Load(Good) == stored && again.Order() == order);
  return 0;
}
