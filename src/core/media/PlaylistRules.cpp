/*
 * Plain row arithmetic that touches no list, so the caller removes and plays the returned rows.
 */
#include "core/media/PlaylistRules.h"

namespace mirelune {

PlaylistRemoval PlanPlaylistRemoval(int selected, int count) {
  PlaylistRemoval plan;
  if (selected < 0 || selected >= count) return plan;
  plan.removeRow = selected;
  if (count < 2) {
    plan.stopAll = true;
  } else {
    // Both rows count differently: with 3 rows, removing 2 plays 0, removing 1 plays 1.
    plan.playRow = (count == selected + 1) ? 0 : selected;
  }
  return plan;
}

int PlaylistAdvanceRow(int direction, int index, int count) {
  long long row = index;
  if (direction == 0) {
    ++row;
  } else if (direction == 1) {
    --row;
  }
  return (row < 0 || row >= count) ? -1 : static_cast<int>(row);
}

}  // namespace mirelune
