#include "core/gtransfer/ChunkPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/common/Random.h"
#include "core/net/DiskWorker.h"

namespace mirelune {

namespace {

using Holders = std::span<RangeHolder* const>;

bool Contains(const std::vector<uint32_t>& list, uint32_t address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

void AddUnique(std::vector<uint32_t>& list, uint32_t address) {
  if (!Contains(list, address)) list.push_back(address);
}

bool Shares(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return std::any_of(a.begin(), a.end(), [&](uint32_t x) { return Contains(b, x); });
}

// Size of a regular file, -1 when it is missing or cannot be read.
int64_t FileSize(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

RangeHolder* FirstHolderOf(const DownloadChunk* chunk, Holders all, const RangeHolder* except) {
  for (RangeHolder* h : all) {
    if (h != nullptr && h != except && h->Held().chunk.get() == chunk) return h;
  }
  return nullptr;
}

bool AnyHoldsPartial(Holders all, const RangeHolder* except) {
  return std::any_of(all.begin(), all.end(), [&](RangeHolder* h) {
    return h != nullptr && h != except && h->Held().partial;
  });
}

RangeHolder* PartialReceiver(Holders all, const RangeHolder* except) {
  for (RangeHolder* h : all) {
    if (h != nullptr && h != except && h->Held().partial && h->IsReceiving()) return h;
  }
  return nullptr;
}

bool ChunkReceivedByOther(const DownloadChunk* chunk, Holders all, const RangeHolder* except) {
  return std::any_of(all.begin(), all.end(), [&](RangeHolder* h) {
    return h != nullptr && h != except && h->Held().chunk.get() == chunk && h->IsReceiving();
  });
}

// Where a new piece starts inside a gap of `rem` bytes from `base`: in the ratio of the speed of
// the connection already filling it to the sum of both speeds, or halfway without both speeds.
int64_t SplitPoint(int64_t base, int64_t rem, double filling, double denominator, bool known) {
  const double part =
      known ? static_cast<double>(rem) * filling / denominator : static_cast<double>(rem) * 0.5;
  return base + static_cast<int64_t>(part);
}

}  // namespace

ChunkPlan::ChunkPlan(ChunkPlanOwner& owner) : owner_(owner) {}

ChunkPlan::~ChunkPlan() { SettleMerge(true); }

// ---- set-up ------------------------------------------------------------------------------------

void ChunkPlan::Start(int64_t fileLength) {
  fileLength_ = fileLength;
  stopPos_ = fileLength;
  completed_ = 0;
  overlap_ = 0;
  familyAge_ = 0;
  finished_ = false;
}

bool ChunkPlan::SetFiles(const std::filesystem::path& partialDir, const std::string& partialName,
                         const std::filesystem::path& chunkDir, const std::string& name) {
  if (!PieceFile::IsPlainName(partialName) || !PieceFile::IsPlainName(name)) return false;
  partialDir_ = partialDir;
  partialName_ = partialName;
  partialPath_ = partialDir / partialName;
  chunkDir_ = chunkDir;
  name_ = name;
  return true;
}

std::string ChunkPlan::ChunkName(const std::string& name, int64_t startPos) {
  const std::string tag = " (" + std::to_string(startPos) + ")";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

void ChunkPlan::Restore(int64_t fileLength, int64_t stopPos, int64_t overlap, int32_t familyAge) {
  fileLength_ = fileLength;
  // A damaged state file's StopPos of 0 (or past the end) would refuse every later claim of the
  // partial file: the partial file then aims at the end until a chunk shortens it.
  stopPos_ = stopPos > 0 && stopPos <= fileLength ? stopPos : fileLength;
  overlap_ = overlap;
  familyAge_ = familyAge;
  finished_ = false;
  const int64_t size = partialPath_.empty() ? -1 : FileSize(partialPath_);
  // A partial file of one overlap or less is fetched again from its start.
  completed_ = size > kOverlap ? std::min(size, fileLength) : 0;
}

bool ChunkPlan::RestoreChunk(DownloadChunk chunk) {
  if (!PieceFile::IsPlainName(chunk.Name) || chunkDir_.empty()) return false;
  if (chunk.StartPos < 0 || chunk.FileLength < 0 || chunk.End() > fileLength_) return false;
  if (!chunks_.empty() && chunk.StartPos <= chunks_.back()->StartPos) return false;
  chunk.Path = chunkDir_ / chunk.Name;
  chunk.File.Close();
  const int64_t size = FileSize(chunk.Path);
  chunk.BytesCompleted = size < 0 ? 0 : std::min(size, chunk.FileLength);
  chunks_.push_back(std::make_shared<DownloadChunk>(std::move(chunk)));
  return true;
}

// ---- state -------------------------------------------------------------------------------------

int64_t ChunkPlan::BytesDone() const {
  int64_t partial = stopPos_ != 0 ? std::min(completed_, stopPos_) : completed_;
  if (overlap_ != 0 && partial > kOverlap) partial -= kOverlap;
  int64_t total = partial;
  for (const auto& chunk : chunks_) {
    int64_t held = std::min(chunk->BytesCompleted, chunk->FileLength);
    if (chunk->OverlapBytes != 0 && held > kOverlap) held -= kOverlap;
    total += held;
  }
  return total;
}

int64_t ChunkPlan::FamilyBytes(int32_t family) const {
  int64_t bytes = family == 0 ? completed_ : 0;
  for (const auto& chunk : chunks_) {
    if (chunk->HostFamily == family) bytes += chunk->BytesCompleted;
  }
  return bytes;
}

bool ChunkPlan::IsListed(const DownloadChunk* chunk) const {
  return chunk != nullptr && std::any_of(chunks_.begin(), chunks_.end(),
                                         [&](const auto& k) { return k.get() == chunk; });
}

// ---- files -------------------------------------------------------------------------------------

// Opens the partial file when it is not open. The file and Completed are made to agree: bytes
// past Completed (left from an earlier run) are cut off, and a file shorter than Completed
// lowers Completed, so that writes always continue right after the counted bytes.
bool ChunkPlan::EnsurePartialOpen(std::string* error) {
  if (partial_.IsOpen()) return true;
  if (partialName_.empty()) {
    if (error) *error = "File Error";
    return false;
  }
  if (!partial_.Open(partialDir_, partialName_, error)) return false;
  const int64_t size = partial_.Size();
  if (size < 0) {
    partial_.Close();
    if (error) *error = "File Error";
    return false;
  }
  if (size > completed_ && !partial_.Truncate(completed_, error)) {
    partial_.Close();
    return false;
  }
  completed_ = std::min(completed_, size);
  return true;
}

bool ChunkPlan::EnsureChunkOpen(DownloadChunk& chunk, std::string* error) {
  if (chunk.File.IsOpen()) return true;
  if (chunkDir_.empty()) {
    if (error) *error = "File Error";
    return false;
  }
  if (!chunk.File.Open(chunkDir_, chunk.Name, error)) return false;
  const int64_t size = chunk.File.Size();
  if (size < 0) {
    chunk.File.Close();
    if (error) *error = "File Error";
    return false;
  }
  if (size > chunk.BytesCompleted && !chunk.File.Truncate(chunk.BytesCompleted, error)) {
    chunk.File.Close();
    return false;
  }
  chunk.BytesCompleted = std::min(chunk.BytesCompleted, size);
  return true;
}

void ChunkPlan::RemoveChunkFile(DownloadChunk& chunk) {
  chunk.File.Close();
  if (chunkDir_.empty() || !PieceFile::IsPlainName(chunk.Name)) return;
  std::error_code ec;
  std::filesystem::remove(chunkDir_ / chunk.Name, ec);
}

std::optional<bool> ChunkPlan::SameBytes(const PieceFile& a, int64_t aOffset, const PieceFile& b,
                                         int64_t bOffset) const {
  std::array<char, kOverlap> left{};
  std::array<char, kOverlap> right{};
  if (a.ReadAt(aOffset, left.data(), left.size()) != kOverlap) return std::nullopt;
  if (b.ReadAt(bOffset, right.data(), right.size()) != kOverlap) return std::nullopt;
  return left == right;
}

ChunkPlan::CopyResult ChunkPlan::CopyBlocks(const PieceFile& from, int64_t fromOffset,
                                            int64_t fromEnd, PieceFile& to, int64_t toOffset,
                                            const std::atomic<bool>* abandon) {
  constexpr int64_t kBlock = 256 << 10;
  CopyResult result;
  const int64_t before = result.before = to.Size();
  std::vector<char> block(static_cast<size_t>(kBlock));
  while (fromOffset + result.copied < fromEnd) {
    if (abandon != nullptr && abandon->load()) {
      result.ok = false;
      result.abandoned = true;
      break;
    }
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(kBlock, fromEnd - fromOffset - result.copied));
    const int64_t got = from.ReadAt(fromOffset + result.copied, block.data(), want);
    if (got <= 0) break;
    if (!to.WriteAt(toOffset + result.copied,
                    std::string_view(block.data(), static_cast<size_t>(got)), &result.error)) {
      result.ok = false;
      break;
    }
    result.copied += got;
    if (static_cast<size_t>(got) < want) break;
  }
  // Nothing of a copy that did not count may stay past the file's counted bytes: a restart
  // counts a partial file by its length.
  if (!result.ok && before >= 0 && to.Size() > before) to.Truncate(before, nullptr);
  return result;
}

bool ChunkPlan::InMerge(const DownloadChunk* chunk) const {
  return merge_ != nullptr && chunk != nullptr &&
         (merge_->from.get() == chunk || merge_->into.get() == chunk);
}

bool ChunkPlan::PartialInMerge() const { return merge_ != nullptr && merge_->into == nullptr; }

bool ChunkPlan::StartCopy(const std::shared_ptr<DownloadChunk>& from,
                          const std::shared_ptr<DownloadChunk>& into, int64_t fromOffset,
                          int64_t toOffset) {
  PieceFile& target = into != nullptr ? into->File : partial_;
  const int64_t fromEnd = from->BytesCompleted;
  if (disk_ == nullptr) {
    return CopyDone(from, into,
                    CopyBlocks(from->File, fromOffset, fromEnd, target, toOffset, nullptr));
  }
  // The worker copies through handles of its own: closing a piece here never pulls a file
  // from under it. The merged chunk's handle goes to it (it is the last one: the file's space
  // is freed where it closes); the chunk opens its file again if the merge does not count.
  auto destination = std::make_shared<PieceFile>(target.Duplicate());
  if (!from->File.IsOpen() || !destination->IsOpen()) return false;
  auto source = std::make_shared<PieceFile>(std::move(from->File));
  merge_ = std::make_unique<MergeCopy>();
  merge_->from = from;
  merge_->into = into;
  std::shared_ptr<std::atomic<bool>> abandon = merge_->abandon;
  // The merged chunk's file goes there too: unlinking a file of some GiB frees its extents for a
  // while. (Not once the merge is given up: the chunk then stays as it is.)
  const std::filesystem::path sourcePath =
      PieceFile::IsPlainName(from->Name) ? chunkDir_ / from->Name : std::filesystem::path();
  merge_->job = disk_->Submit([this, source, destination, sourcePath, fromOffset, fromEnd, toOffset,
                               abandon]() -> DiskWorker::Done {
    CopyResult result =
        CopyBlocks(*source, fromOffset, fromEnd, *destination, toOffset, abandon.get());
    if (result.ok && !abandon->load() && !sourcePath.empty()) {
      std::error_code ec;
      result.sourceRemoved = std::filesystem::remove(sourcePath, ec);
    }
    return [this, result = std::move(result), abandon] {
      const std::unique_ptr<MergeCopy> done = std::move(merge_);
      if (done == nullptr) return;
      if (abandon->load() && !result.sourceRemoved) {
        // Given up after the copy was over: it does not count either.
        PieceFile& written = done->into != nullptr ? done->into->File : partial_;
        if (result.ok && result.before >= 0 && written.IsOpen())
          written.Truncate(result.before, nullptr);
        return;
      }
      // Its chunk's file is gone: the merge counts (the owner hears of it unless it gave up). A
      // merge that failed is tried again by the owner's next CheckComplete, not at once.
      if (CopyDone(done->from, done->into, result) && !abandon->load()) owner_.MergeDone();
    };
  });
  return false;
}

bool ChunkPlan::CopyDone(const std::shared_ptr<DownloadChunk>& from,
                         const std::shared_ptr<DownloadChunk>& into, const CopyResult& result) {
  if (!result.ok) {
    if (!result.abandoned) owner_.PieceFileError(result.error);
    return false;
  }
  if (into == nullptr) {
    if (chunks_.empty() || chunks_.front() != from) return false;
    stopPos_ = from->End();
    // Counted by what arrived, so a short read never counts bytes that are not there.
    completed_ = from->StartPos + kOverlap + result.copied;
    overlap_ = from->OverlapBytes;
    // The partial file may have run past the joint: what lies beyond the copy is not counted.
    // (A closed partial file is cut the same way when it opens again.)
    if (partial_.IsOpen() && partial_.Size() > completed_) partial_.Truncate(completed_, nullptr);
    for (uint32_t address : from->Family) AddUnique(verified_, address);
    RemoveChunkFile(*from);
    chunks_.erase(chunks_.begin());
    MakeVerified();
    return true;
  }
  const auto at = std::find(chunks_.begin(), chunks_.end(), from);
  if (at == chunks_.end() || at == chunks_.begin() || *(at - 1) != into) return false;
  const std::shared_ptr<DownloadChunk> o = into;
  const std::shared_ptr<DownloadChunk> m = from;
  o->FileLength = m->End() - o->StartPos;
  o->BytesCompleted = m->StartPos + kOverlap + result.copied - o->StartPos;
  o->OverlapBytes = m->OverlapBytes;
  for (uint32_t address : m->Family) AddUnique(o->Family, address);
  if (m->HostFamily < o->HostFamily) {
    o->ChunkColor = m->ChunkColor;
    o->HostFamily = m->HostFamily;
  }
  RemoveChunkFile(*m);
  chunks_.erase(at);
  // The joined chunk's file may hold bytes past the copy (it overshot into m): cut them.
  if (o->File.IsOpen() && o->File.Size() > o->BytesCompleted)
    o->File.Truncate(o->BytesCompleted, nullptr);
  if (Shares(o->Family, verified_)) {
    o->ChunkColor = DownloadChunk::kVerifiedColor;
    o->HostFamily = 0;
  }
  for (const auto& k : chunks_) {
    if (k == o || !Shares(k->Family, o->Family)) continue;
    if (k->HostFamily < o->HostFamily) {
      o->ChunkColor = k->ChunkColor;
      o->HostFamily = k->HostFamily;
    } else if (k->HostFamily > o->HostFamily) {
      k->ChunkColor = o->ChunkColor;
      k->HostFamily = o->HostFamily;
    }
  }
  return true;
}

void ChunkPlan::SettleMerge(bool abandon) {
  if (merge_ == nullptr || disk_ == nullptr) return;
  if (abandon) merge_->abandon->store(true);
  disk_->Settle(merge_->job);
  merge_.reset();  // counted by its result, or its result is not coming
}

// ---- ranges ------------------------------------------------------------------------------------

// Forgets what `c` held; a chunk it made that never joined the list goes with its file.
void ChunkPlan::Release(RangeHolder& c) {
  if (c.held_.chunk && !IsListed(c.held_.chunk.get()) && c.held_.chunk->File.IsOpen()) {
    RemoveChunkFile(*c.held_.chunk);
  }
  c.held_ = HeldTarget{};
}

std::optional<ByteRange> ChunkPlan::NewChunk(RangeHolder& c, int64_t start, int64_t length) {
  auto chunk = std::make_shared<DownloadChunk>();
  chunk->StartPos = start;
  chunk->FileLength = length;
  chunk->Name = ChunkName(name_, start);
  chunk->Path = chunkDir_ / chunk->Name;
  chunk->Sha1Hash = c.HostSha1Hash();
  const uint32_t red = RandomU32() % 255;
  const uint32_t green = RandomU32() % 255;
  const uint32_t blue = RandomU32() % 255;
  chunk->ChunkColor = red | (green << 8) | (blue << 16);
  chunk->HostFamily = ++familyAge_;
  c.held_.chunk = std::move(chunk);
  return ByteRange{start, start + length, false};
}

std::optional<ByteRange> ChunkPlan::GetNextRange(RangeHolder& c, Holders all) {
  // The range is chosen again each time: what `c` held from an earlier choice is let go.
  Release(c);
  const double a = static_cast<double>(c.HostMeasuredSpeed());
  const RangeHolder* receiver = PartialReceiver(all, &c);
  const double s = receiver != nullptr ? receiver->RangeSpeed() : 0.0;

  // Continue the partial file when nobody fills it; resume 4096 bytes before its end so the
  // overlap can be checked, or start again from 0 when it holds no more than that. A connection
  // that holds it and is still connecting counts as filling it: two writers would mix streams.
  if (!AnyHoldsPartial(all, &c) && !PartialInMerge() && completed_ < stopPos_) {
    c.held_.partial = true;
    if (completed_ > kOverlap) return ByteRange{completed_ - kOverlap, stopPos_, true};
    completed_ = 0;
    if (partial_.IsOpen()) partial_.Truncate(0, nullptr);
    return ByteRange{0, stopPos_, false};
  }

  // Resume the first unfinished chunk nobody holds.
  for (const auto& chunk : chunks_) {
    if (FirstHolderOf(chunk.get(), all, &c) != nullptr || InMerge(chunk.get())) continue;
    if (chunk->BytesCompleted >= chunk->FileLength) continue;
    c.held_.chunk = chunk;
    if (chunk->BytesCompleted > kOverlap) {
      return ByteRange{chunk->StartPos + chunk->BytesCompleted - kOverlap, chunk->End(), true};
    }
    chunk->BytesCompleted = 0;
    if (chunk->File.IsOpen()) chunk->File.Truncate(0, nullptr);
    return ByteRange{chunk->StartPos, chunk->End(), false};
  }

  if (!chunks_.empty()) {
    // Split the largest remaining gap; ties go to the partial file, then to the earlier chunk.
    int64_t best = PartialInMerge() ? 0 : std::max<int64_t>(0, stopPos_ - completed_);
    DownloadChunk* winner = nullptr;
    for (const auto& chunk : chunks_) {
      if (InMerge(chunk.get())) continue;
      const int64_t rem = chunk->FileLength - chunk->BytesCompleted;
      if (rem > best) {
        best = rem;
        winner = chunk.get();
      }
    }
    if (best <= kMinSplit) return std::nullopt;
    if (winner != nullptr) {
      const RangeHolder* filler = FirstHolderOf(winner, all, &c);
      const double v = filler != nullptr ? filler->RangeSpeed() : 0.0;
      const int64_t start = SplitPoint(winner->StartPos + winner->BytesCompleted, best, v, v + a,
                                       v != 0.0 && a != 0.0);
      return NewChunk(c, start, winner->End() - start);
    }
    const int64_t start = SplitPoint(completed_, best, s, std::floor(s + a), s != 0.0 && a != 0.0);
    return NewChunk(c, start, stopPos_ - start);
  }

  // No chunks and the partial file busy or complete: split what is left of the file.
  const int64_t rem = fileLength_ - completed_;
  if (rem <= kMinSplit) return std::nullopt;
  const int64_t start = SplitPoint(completed_, rem, s, std::floor(s + a), s != 0.0 && a != 0.0);
  return NewChunk(c, start, fileLength_ - start);
}

bool ChunkPlan::OpenTarget(RangeHolder& c, std::string* error) {
  if (c.held_.partial) return EnsurePartialOpen(error);
  DownloadChunk* chunk = c.held_.chunk.get();
  if (chunk == nullptr) {
    if (error) *error = "File Error";
    return false;
  }
  if (!IsListed(chunk) && std::any_of(chunks_.begin(), chunks_.end(), [&](const auto& k) {
        return k->StartPos == chunk->StartPos;
      })) {
    // Its file would be a listed chunk's file.
    if (error) *error = "Chunk exists";
    return false;
  }
  return EnsureChunkOpen(*chunk, error);
}

void ChunkPlan::Inherit(DownloadChunk& n) {
  for (const auto& k : chunks_) {
    if (k.get() == &n) continue;
    if (k->HostFamily < n.HostFamily && Shares(k->Family, n.Family)) {
      n.ChunkColor = k->ChunkColor;
      n.HostFamily = k->HostFamily;
    }
  }
  if (Shares(n.Family, verified_)) {
    n.ChunkColor = DownloadChunk::kVerifiedColor;
    n.HostFamily = 0;
  }
}

void ChunkPlan::MakeVerified() {
  for (const auto& k : chunks_) {
    if (Shares(k->Family, verified_)) {
      k->ChunkColor = DownloadChunk::kVerifiedColor;
      k->HostFamily = 0;
    }
  }
}

bool ChunkPlan::ClaimRange(RangeHolder& c, Holders all) {
  const uint32_t address = c.HostAddress();
  if (c.held_.partial) {
    // One writer at a time: a second connection appending to the same file would mix streams.
    if (completed_ > stopPos_ || PartialReceiver(all, &c) != nullptr || PartialInMerge())
      return false;
    AddUnique(verified_, address);
    if (!chunks_.empty()) {
      stopPos_ = chunks_.front()->StartPos + kOverlap;
      overlap_ = kOverlap;
    } else {
      stopPos_ = fileLength_;
      overlap_ = 0;
    }
    return true;
  }

  const std::shared_ptr<DownloadChunk> n = c.held_.chunk;
  if (!n) return false;
  if (IsListed(n.get())) {
    if (ChunkReceivedByOther(n.get(), all, &c) || InMerge(n.get())) return false;
    AddUnique(n->Family, address);
    return true;
  }

  // A new chunk: find its place; a claim that would leave a piece under 8192 bytes is refused.
  const int64_t f = n->StartPos;
  auto refuse = [&] {
    if (n->File.IsOpen()) RemoveChunkFile(*n);
    return false;
  };
  size_t insertAt = chunks_.size();
  DownloadChunk* shortened = nullptr;
  int64_t newLength = 0;
  int64_t newOverlap = 0;
  if (chunks_.empty()) {
    if (completed_ > stopPos_ || fileLength_ - f < kMinPiece) return refuse();
    newLength = fileLength_ - f;
  } else if (f < chunks_.front()->StartPos) {
    const int64_t g = chunks_.front()->StartPos;
    if (completed_ > f + kOverlap || g - f + kOverlap < kMinPiece || PartialInMerge())
      return refuse();
    newLength = g - f + kOverlap;
    newOverlap = kOverlap;
    insertAt = 0;
  } else {
    size_t i = 0;
    for (; i < chunks_.size(); ++i) {
      const DownloadChunk& h = *chunks_[i];
      if (h.StartPos + h.BytesCompleted < f && f < h.End()) break;
    }
    if (i == chunks_.size()) return refuse();
    DownloadChunk& h = *chunks_[i];
    if (InMerge(&h)) return refuse();
    if (h.End() - f < kMinPiece || (f - h.StartPos) + h.BytesCompleted + kOverlap < kMinPiece) {
      return refuse();
    }
    newLength = h.End() - f;
    newOverlap = i + 1 == chunks_.size() ? 0 : kOverlap;
    insertAt = i + 1;
    shortened = &h;
  }

  AddUnique(n->Family, address);
  Inherit(*n);
  n->FileLength = newLength;
  n->OverlapBytes = newOverlap;
  if (shortened != nullptr) {
    // Shortening the chunk stops the connection that fills it 4096 bytes into the new one.
    shortened->FileLength = f - shortened->StartPos + kOverlap;
    shortened->OverlapBytes = kOverlap;
  } else {
    stopPos_ = f + kOverlap;
    overlap_ = kOverlap;
  }
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(insertAt), n);
  return true;
}

// ---- resumed overlap ---------------------------------------------------------------------------

ChunkPlan::OverlapCheck ChunkPlan::CompareOverlap(const RangeHolder& c,
                                                  std::string_view received) const {
  const PieceFile* file = nullptr;
  int64_t count = 0;
  if (c.Held().partial) {
    file = &partial_;
    count = completed_;
  } else if (c.Held().chunk) {
    file = &c.Held().chunk->File;
    count = c.Held().chunk->BytesCompleted;
  }
  if (file == nullptr || static_cast<int64_t>(received.size()) != kOverlap || count < kOverlap) {
    return OverlapCheck::kError;
  }
  std::array<char, kOverlap> disk{};
  if (file->ReadAt(count - kOverlap, disk.data(), disk.size()) != kOverlap) {
    return OverlapCheck::kError;
  }
  return std::memcmp(disk.data(), received.data(), disk.size()) == 0 ? OverlapCheck::kEqual
                                                                     : OverlapCheck::kDifferent;
}

void ChunkPlan::OverlapAgreed(RangeHolder& c) {
  DownloadChunk* chunk = c.held_.chunk.get();
  if (chunk != nullptr && IsListed(chunk)) Inherit(*chunk);
}

void ChunkPlan::OverlapDisagreed(RangeHolder& c, Holders all) {
  const uint32_t address = c.HostAddress();
  DownloadChunk* target = c.held_.partial ? nullptr : c.held_.chunk.get();
  if (!c.held_.partial && target == nullptr) return;
  std::vector<uint32_t>& list = target != nullptr ? target->Family : verified_;
  list.erase(std::remove(list.begin(), list.end(), address), list.end());
  c.AllowHostRetry();

  int32_t m = familyAge_ + 1;
  for (const auto& k : chunks_) {
    if (Contains(k->Family, address)) m = std::min(m, k->HostFamily);
  }
  const int32_t v = c.held_.partial ? 0 : target->HostFamily;
  if (m == v) {
    owner_.MarkAddressBad(address);
  } else if (FamilyBytes(v) >= FamilyBytes(m)) {
    owner_.MarkAddressBad(address);
    DropFamily(m, all);
  } else {
    DropFamily(v, all);
  }
}

bool ChunkPlan::Write(RangeHolder& c, std::string_view data, std::string* error) {
  if (c.held_.partial) {
    if (!partial_.IsOpen()) {
      if (error) *error = "File Error";
      return false;
    }
    if (!partial_.WriteAt(completed_, data, error)) return false;
    completed_ += static_cast<int64_t>(data.size());
    return true;
  }
  DownloadChunk* chunk = c.held_.chunk.get();
  if (chunk == nullptr || !chunk->File.IsOpen()) {
    if (error) *error = "File Error";
    return false;
  }
  if (!chunk->File.WriteAt(chunk->BytesCompleted, data, error)) return false;
  chunk->BytesCompleted += static_cast<int64_t>(data.size());
  return true;
}

bool ChunkPlan::TargetFull(const RangeHolder& c) const {
  if (c.Held().partial) return completed_ >= stopPos_;
  const DownloadChunk* chunk = c.Held().chunk.get();
  return chunk != nullptr && chunk->BytesCompleted >= chunk->FileLength;
}

// ---- merging -----------------------------------------------------------------------------------

bool ChunkPlan::CheckComplete(Holders all) {
  if (merge_ != nullptr) return false;
  if (MergeFirst(all)) return true;
  if (merge_ != nullptr) return false;
  if (MergeNeighbours(all)) return true;
  if (merge_ != nullptr) return false;
  // Finished once the partial file holds the whole file and no piece is left to merge.
  // (The partial file is made to exist first, so that an empty file can be moved too.)
  if (completed_ == fileLength_ && chunks_.empty() && !finished_ && EnsurePartialOpen(nullptr)) {
    finished_ = true;
    owner_.FileComplete();
  }
  return false;
}

bool ChunkPlan::MergeFirst(Holders all) {
  if (chunks_.empty()) return false;
  const std::shared_ptr<DownloadChunk> c = chunks_.front();
  // A connection that holds the partial file has a range counted from its current end: wait.
  if (AnyHoldsPartial(all, nullptr) || FirstHolderOf(c.get(), all, nullptr) != nullptr) {
    return false;
  }
  auto removeFirst = [&] {
    RemoveChunkFile(*c);
    chunks_.erase(chunks_.begin());
  };
  if (c->BytesCompleted < kOverlap) {
    // Too little to check a joint with: its bytes are fetched again as part of the partial file.
    stopPos_ = c->End();
    overlap_ = c->OverlapBytes;
    removeFirst();
    return true;
  }
  if (completed_ < kOverlap || completed_ - kOverlap < c->StartPos) return false;
  if (!EnsurePartialOpen(nullptr) || !EnsureChunkOpen(*c, nullptr)) return false;
  const std::optional<bool> same = SameBytes(partial_, c->StartPos, c->File, 0);
  if (!same) return false;
  if (*same) return StartCopy(c, nullptr, kOverlap, c->StartPos + kOverlap);
  if (c->HostFamily != 0) {
    DropFamily(FamilyBytes(c->HostFamily) < FamilyBytes(0) ? c->HostFamily : 0, all);
  } else if (c->BytesCompleted < completed_) {
    stopPos_ = c->End();
    overlap_ = c->OverlapBytes;
    removeFirst();
  } else {
    partial_.Truncate(0, nullptr);
    verified_.clear();
    completed_ = 0;
  }
  return true;
}

bool ChunkPlan::MergeNeighbours(Holders all) {
  for (size_t i = 0; i + 1 < chunks_.size(); ++i) {
    const std::shared_ptr<DownloadChunk> o = chunks_[i];
    const std::shared_ptr<DownloadChunk> m = chunks_[i + 1];
    if (FirstHolderOf(o.get(), all, nullptr) != nullptr ||
        FirstHolderOf(m.get(), all, nullptr) != nullptr) {
      continue;
    }
    auto removeM = [&] {
      RemoveChunkFile(*m);
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    };
    if (m->BytesCompleted < kOverlap) {
      o->FileLength = m->End() - o->StartPos;
      o->OverlapBytes = m->OverlapBytes;
      removeM();
      return true;
    }
    if (o->BytesCompleted < kOverlap || o->StartPos + o->BytesCompleted - kOverlap < m->StartPos) {
      continue;
    }
    if (!EnsureChunkOpen(*o, nullptr) || !EnsureChunkOpen(*m, nullptr)) continue;
    const std::optional<bool> same = SameBytes(o->File, m->StartPos - o->StartPos, m->File, 0);
    if (!same) continue;
    if (*same) return StartCopy(m, o, kOverlap, m->StartPos - o->StartPos + kOverlap);
    if (o->HostFamily != m->HostFamily) {
      DropFamily(
          FamilyBytes(m->HostFamily) < FamilyBytes(o->HostFamily) ? m->HostFamily : o->HostFamily,
          all);
    } else if (m->BytesCompleted >= o->BytesCompleted) {
      o->File.Truncate(0, nullptr);
      o->Family.clear();
      o->BytesCompleted = 0;
    } else {
      o->FileLength = m->End() - o->StartPos;
      o->OverlapBytes = m->OverlapBytes;
      removeM();
    }
    return true;
  }
  return false;
}

void ChunkPlan::DropFamily(int32_t family, Holders all) {
  // A merge under way of a piece of this family counts first, as if it had been made at once.
  if (merge_ != nullptr &&
      ((family == 0 && PartialInMerge()) || merge_->from->HostFamily == family ||
       (merge_->into != nullptr && merge_->into->HostFamily == family)))
    SettleMerge(false);
  if (family == 0) {
    // Every connection holding the partial file has a range counted from its end: all close.
    for (RangeHolder* h : all) {
      if (h != nullptr && h->Held().partial) h->CloseRange();
    }
    if (EnsurePartialOpen(nullptr)) partial_.Truncate(0, nullptr);
    partial_.Close();
    for (uint32_t address : verified_) owner_.MarkAddressBad(address);
    verified_.clear();
    completed_ = 0;
  }
  for (const auto& chunk : chunks_) {
    if (chunk->HostFamily != family) continue;
    for (RangeHolder* h : all) {
      if (h != nullptr && h->Held().chunk == chunk) h->CloseRange();
    }
    RemoveChunkFile(*chunk);
    for (uint32_t address : chunk->Family) owner_.MarkAddressBad(address);
    chunk->Family.clear();
    chunk->BytesCompleted = 0;
  }
}

void ChunkPlan::ClosePartialFile() { partial_.Close(); }

void ChunkPlan::CloseFiles() {
  partial_.Close();
  for (const auto& chunk : chunks_) chunk->File.Close();
}

}  // namespace mirelune
