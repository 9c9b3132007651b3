// How one Gnutella download divides its file among its connections: the partial file that grows
// from offset 0, the chunks that hold ranges further in, the 4096-byte overlaps that every joint
// is checked with, the host families whose bytes agree, and the merging of verified pieces until
// the partial file holds the whole file. No sockets: the shell owns the plan, its connections
// take part as RangeHolders. Runs on the window thread only; with a disk worker the copy of a
// merge runs there, and its two pieces are left alone until its result is back.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gtransfer/PieceFile.h"

namespace mirelune {

class DiskWorker;

// A range of the file held in a file of its own until it is merged into its neighbour.
struct DownloadChunk {
  static constexpr uint32_t kVerifiedColor = 65280;  // pure green

  std::string Name;            // file name of the chunk file
  std::filesystem::path Path;  // full path of the chunk file (inside the chunk directory)
  std::string Sha1Hash;
  int64_t StartPos = 0;          // offset in the whole file
  int64_t FileLength = 0;        // its range is [StartPos, StartPos + FileLength)
  int64_t BytesCompleted = 0;    // bytes in its file
  int64_t OverlapBytes = 0;      // 4096 when the range reaches 4096 bytes into the next chunk
  uint32_t ChunkColor = 0;       // 24-bit RGB, red in the low byte
  int32_t HostFamily = 0;        // 0 = verified
  std::vector<uint32_t> Family;  // IPv4 addresses (network byte order) that wrote into it
  PieceFile File;                // open while someone reads or writes it

  int64_t End() const { return StartPos + FileLength; }
};

// What a connection holds: nothing, the partial file, or one chunk. A chunk made by
// GetNextRange is held before it joins the chunk list (ClaimRange lists it); a held chunk that
// never got listed is freed with the holder or on its next GetNextRange.
struct HeldTarget {
  bool partial = false;
  std::shared_ptr<DownloadChunk> chunk;

  bool Empty() const { return !partial && !chunk; }
};

// The plan's view of one download connection.
class RangeHolder {
 public:
  virtual ~RangeHolder() = default;

  // Bytes per second over the connection's 60-second window; 0 before its first second.
  virtual double RangeSpeed() const = 0;
  // True while the connection is receiving its body.
  virtual bool IsReceiving() const = 0;
  // Its host's IPv4 address (network byte order), MeasuredSpeed and Sha1Hash.
  virtual uint32_t HostAddress() const = 0;
  virtual int64_t HostMeasuredSpeed() const = 0;
  virtual std::string HostSha1Hash() const = 0;
  // Gives the connection's host RetryAllowed.
  virtual void AllowHostRetry() = 0;
  // Closes the connection because its data were discarded. Called from inside plan calls, also
  // from one the connection itself is making: it must only close, never destroy the connection.
  virtual void CloseRange() = 0;

  // Set and changed by the plan only.
  const HeldTarget& Held() const { return held_; }

 private:
  friend class ChunkPlan;
  HeldTarget held_;
};

// What the plan asks of the download's host list and shell.
class ChunkPlanOwner {
 public:
  virtual ~ChunkPlanOwner() = default;
  // Sets Bad on every host whose address is `address`.
  virtual void MarkAddressBad(uint32_t address) = 0;
  // The partial file holds the whole file (Completed == FileLength); called once, from
  // CheckComplete. The owner closes the partial file (ClosePartialFile) and moves it.
  virtual void FileComplete() = 0;
  // A piece file could not be written while merging (the merge is tried again later).
  virtual void PieceFileError(const std::string& text) { (void)text; }
  // A merge whose copy ran on the disk worker is counted: CheckComplete may go on (called on
  // the loop's thread from the worker's result, never from inside a plan call). Not called for
  // a copy that failed (PieceFileError) or was given up.
  virtual void MergeDone() {}
};

// The range a connection is to request: [start, end). When `resumed` is set the first 4096
// bytes lie over data already on disk: they are compared (CompareOverlap, then OverlapAgreed or
// OverlapDisagreed) and not written.
struct ByteRange {
  int64_t start = 0;
  int64_t end = 0;
  bool resumed = false;
};

class ChunkPlan {
 public:
  static constexpr int64_t kOverlap = 4096;
  static constexpr int64_t kMinSplit = 16384;  // a gap this size or smaller is not split
  static constexpr int64_t kMinPiece = 8192;   // no claim leaves a piece smaller than this

  enum class OverlapCheck { kEqual, kDifferent, kError };

  explicit ChunkPlan(ChunkPlanOwner& owner);
  ~ChunkPlan();
  ChunkPlan(const ChunkPlan&) = delete;
  ChunkPlan& operator=(const ChunkPlan&) = delete;

  // ---- set-up -------------------------------------------------------------------------------
  // A new download: Completed 0, StopPos = FileLength, Overlap 0, FamilyAge 0.
  void Start(int64_t fileLength);
  // Where the files live. The partial file is `partialDir`/`partialName`; chunk files go in
  // `chunkDir`, named after `name` (see ChunkName). False when a name is not plain (contains
  // '/', is empty, "." or ".."): such a name is never joined to a directory.
  bool SetFiles(const std::filesystem::path& partialDir, const std::string& partialName,
                const std::filesystem::path& chunkDir, const std::string& name);
  // `name` with " (" + startPos + ")" inserted before its last '.', or appended without one.
  static std::string ChunkName(const std::string& name, int64_t startPos);
  // Where the copies of merges run (null: at once, inside CheckComplete). Must outlive the plan.
  void SetDiskWorker(DiskWorker* disk) { disk_ = disk; }

  // A download read back from its state file (after SetFiles). Completed becomes the partial
  // file's size (0 when missing or below 4097 bytes); a StopPos of 0 or past the end becomes
  // the file's length.
  void Restore(int64_t fileLength, int64_t stopPos, int64_t overlap, int32_t familyAge);
  // Appends a chunk read back from the state file (in list order). Its Path is made again from
  // the chunk directory and its Name, and BytesCompleted becomes its file's size (0 when
  // missing, at most its FileLength). Refused (false): a Name that is not plain, a range outside
  // the file or one not after the previous chunk's start.
  bool RestoreChunk(DownloadChunk chunk);

  // ---- state (for the shell's state file, reports and host records) -------------------------
  int64_t Completed() const { return completed_; }
  int64_t StopPos() const { return stopPos_; }
  int64_t Overlap() const { return overlap_; }
  int64_t FileLength() const { return fileLength_; }
  int32_t FamilyAge() const { return familyAge_; }
  const std::vector<uint32_t>& Verified() const { return verified_; }
  const std::vector<std::shared_ptr<DownloadChunk>>& Chunks() const { return chunks_; }
  const std::filesystem::path& PartialPath() const { return partialPath_; }
  // Bytes held, overlaps counted once: the shell's test whether the file is complete.
  int64_t BytesDone() const;
  // A merge's copy is under way on the disk worker. Its two pieces (the partial file and the
  // first chunk, or two neighbours) are handed to no connection and no claim may change them
  // until its result is back; CheckComplete does nothing meanwhile.
  bool Merging() const { return merge_ != nullptr; }

  // ---- called by a connection (`all` = every connection of the download, `c` among them) -----
  // The range `c` is to request, or none; called again each time the request is sent (what `c`
  // held before is let go). May make a new chunk that `c` then holds. A connection that holds
  // the partial file counts as filling it even before it receives.
  std::optional<ByteRange> GetNextRange(RangeHolder& c, std::span<RangeHolder* const> all);
  // Opens the file of the target `c` holds (creating it inside its directory). False, with the
  // reason, when it cannot be opened or `c` holds nothing.
  bool OpenTarget(RangeHolder& c, std::string* error);
  // After a good response with the target open, before any byte is written. False: `c` closes.
  // Also refused while another connection is receiving into the same target.
  bool ClaimRange(RangeHolder& c, std::span<RangeHolder* const> all);
  // Compares 4096 received bytes with the last 4096 bytes of the target's file.
  OverlapCheck CompareOverlap(const RangeHolder& c, std::string_view received) const;
  // The resumed bytes agree: a chunk target joins the families it shares a host with.
  void OverlapAgreed(RangeHolder& c);
  // The resumed bytes differ: the host leaves the target's list and gets RetryAllowed; it is
  // marked Bad, or the family with fewer bytes is dropped. The caller then closes `c`.
  void OverlapDisagreed(RangeHolder& c, std::span<RangeHolder* const> all);
  // Writes received bytes right after the held target's counted bytes and counts them. False
  // (with the reason) when nothing is held or the write failed or was short; nothing is counted
  // then, and the next write goes to the same place.
  bool Write(RangeHolder& c, std::string_view data, std::string* error);
  // True when the held target is full: the chunk's BytesCompleted reached its FileLength, or
  // the partial file's Completed reached StopPos. The connection then closes.
  bool TargetFull(const RangeHolder& c) const;

  // ---- called by the shell ------------------------------------------------------------------
  // One step of merging; repeat until false. A piece is merged only while no connection holds
  // it (nor the partial file). Calls FileComplete once when the partial file holds the whole
  // file and no chunk is left. With a disk worker a merge that copies bytes goes there and this
  // returns false; the owner hears MergeDone when it is counted.
  bool CheckComplete(std::span<RangeHolder* const> all);
  // Waits for a merge under way and counts it (the owner hears MergeDone). With `abandon` the
  // copy stops at its next block, the file it wrote into is cut back to its length before, and
  // nothing of it counts (the merge is made again later).
  void SettleMerge(bool abandon);
  // Discards family `family` (0 = the partial file): closes its connections, empties its files,
  // marks its hosts Bad. Chunks keep their ranges and are fetched again.
  void DropFamily(int32_t family, std::span<RangeHolder* const> all);
  // Closes the partial file (before the shell moves it).
  void ClosePartialFile();
  // Closes every file (cancel).
  void CloseFiles();

 private:
  ChunkPlanOwner& owner_;
  int64_t completed_ = 0;
  int64_t stopPos_ = 0;
  int64_t overlap_ = 0;
  int64_t fileLength_ = 0;
  int32_t familyAge_ = 0;
  bool finished_ = false;  // FileComplete was called

  bool EnsurePartialOpen(std::string* error);
  bool EnsureChunkOpen(DownloadChunk& chunk, std::string* error);
  void RemoveChunkFile(DownloadChunk& chunk);
  void Release(RangeHolder& c);
  bool IsListed(const DownloadChunk* chunk) const;
  int64_t FamilyBytes(int32_t family) const;
  void Inherit(DownloadChunk& n);
  void MakeVerified();
  std::optional<ByteRange> NewChunk(RangeHolder& c, int64_t start, int64_t length);
  bool MergeFirst(std::span<RangeHolder* const> all);
  bool MergeNeighbours(std::span<RangeHolder* const> all);
  std::optional<bool> SameBytes(const PieceFile& a, int64_t aOffset, const PieceFile& b,
                                int64_t bOffset) const;
  struct CopyResult {
    int64_t before = -1;  // the length of the file written into, before the copy
    int64_t copied = 0;
    bool ok = true;
    bool abandoned = false;
    bool sourceRemoved = false;  // the worker deleted the merged chunk's file
    std::string error;
  };
  // Copies [fromOffset, fromEnd) of `from` to `to` at `toOffset`; a short read ends the copy.
  // Stopped (when `abandon` turns true) or failed, `to` is cut back to its length before.
  static CopyResult CopyBlocks(const PieceFile& from, int64_t fromOffset, int64_t fromEnd,
                               PieceFile& to, int64_t toOffset, const std::atomic<bool>* abandon);
  // Runs the copy of a merge of `from` into `into` (null: the partial file): at once without a
  // disk worker (true when it was counted), otherwise on it (false).
  bool StartCopy(const std::shared_ptr<DownloadChunk>& from,
                 const std::shared_ptr<DownloadChunk>& into, int64_t fromOffset, int64_t toOffset);
  // Counts a copy's result on the loop's thread.
  bool CopyDone(const std::shared_ptr<DownloadChunk>& from,
                const std::shared_ptr<DownloadChunk>& into, const CopyResult& result);
  bool InMerge(const DownloadChunk* chunk) const;
  bool PartialInMerge() const;
  struct MergeCopy {
    std::shared_ptr<DownloadChunk> from;
    std::shared_ptr<DownloadChunk> into;  // null: the partial file
    std::shared_ptr<std::atomic<bool>> abandon = std::make_shared<std::atomic<bool>>(false);
    uint64_t job = 0;
  };
  DiskWorker* disk_ = nullptr;
  std::unique_ptr<MergeCopy> merge_;
  std::vector<uint32_t> verified_;
  std::vector<std::shared_ptr<DownloadChunk>> chunks_;
  std::filesystem::path partialDir_;
  std::string partialName_;
  std::filesystem::path partialPath_;
  std::filesystem::path chunkDir_;
  std::string name_;
  PieceFile partial_;
};

}  // namespace mirelune
