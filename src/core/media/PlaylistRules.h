// What the playlist does after a row is removed and which row a finished file hands over to.
#pragma once

namespace mirelune {

// The outcome of removing the selected row of a playlist.
struct PlaylistRemoval {
  int removeRow = -1;    // the row to delete; -1 when nothing is selected
  bool stopAll = false;  // the list had fewer than two rows: stop every player
  int playRow = -1;      // otherwise the row to play once the row is gone
  bool operator==(const PlaylistRemoval&) const = default;
};

// Removing `selected` from a list of `count` rows: with fewer than two rows everything stops;
// removing the last row plays the first; otherwise the row that moved up plays.
PlaylistRemoval PlanPlaylistRemoval(int selected, int count);

// The row that follows `index` in `direction` (0 next, 1 previous, any other value the same
// row again); -1 when that row is outside a list of `count` rows.
int PlaylistAdvanceRow(int direction, int index, int count);

}  // namespace mirelune
