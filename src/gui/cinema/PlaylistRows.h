// The rows of the Cinema tab's playlist as the players' advance sees them: how many there are,
// the kind and full path of one row, and selecting a row.
#pragma once

#include <string>

#include "core/search/MediaKind.h"

namespace mirelune {

class PlaylistRows {
 public:
  virtual ~PlaylistRows() = default;
  virtual int RowCount() const = 0;
  // False when `row` does not exist.
  virtual bool Row(int row, MediaKind& kind, std::string& path) const = 0;
  // Selects and focuses `row`.
  virtual void SelectRow(int row) = 0;
};

}  // namespace mirelune
