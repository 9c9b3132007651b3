// A seed record as it may lie on disk (edited, damaged, half written): a record that reads names
// at least one file and no more than the cap, and what it reads writes out and reads back the same.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/bittorrent/peer/SeedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const auto record = SeedRecord::Parse(fuzz::AsText(data, size));
  if (!record) return 0;
  FUZZ_CHECK(!record->files.empty() && record->files.size() <= SeedRecord::kMaxFiles);
  FUZZ_CHECK(record->completedAt >= 0);
  const auto again = SeedRecord::Parse(record->Serialize());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->name == record->name && again->completedAt == record->completedAt &&
             again->uploaded == record->uploaded && again->files == record->files);
  return 0;
}
