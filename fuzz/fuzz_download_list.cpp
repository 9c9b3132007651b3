// The Transfers list file "~downloadlist~" as it may lie on disk (damaged, cut short, edited):
// the count never makes more rows than the bytes hold, every row read is of a kind a list row can
// have, and what is read writes out to a file that reads back complete and stays the same from
// then on.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/transfers/DownloadListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirelune;
  const DownloadListContents contents = ParseDownloadList(fuzz::AsText(data, size));
  // The smallest row: kind, size, eleven empty strings and the state "no".
  FUZZ_CHECK(contents.rows.size() <= size / 22);
  for (const SavedTransfer& row : contents.rows) FUZZ_CHECK(row.hit.kind >= 0 && row.hit.kind <= 6);
  // Fields a kind does not keep are dropped on the way out; after one round trip it is stable.
  const std::string bytes = FormatDownloadList(contents.rows);
  const DownloadListContents again = ParseDownloadList(bytes);
  FUZZ_CHECK(again.complete);
  FUZZ_CHECK(again.rows.size() == contents.rows.size());
  FUZZ_CHECK(FormatDownloadList(again.rows) == bytes);
  for (size_t i = 0; i < again.rows.size(); ++i) {
    FUZZ_CHECK(again.rows[i].hit.name == contents.rows[i].hit.name);
    FUZZ_CHECK(again.rows[i].running == contents.rows[i].running);
  }
  return 0;
}
