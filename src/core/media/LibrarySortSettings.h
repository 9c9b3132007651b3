// The library list's sort kept across restarts: the column of the last plain header click and
// whether that sort was ascending, as "library_sort_item" and "library_sort_item_state".
#pragma once

#include <cstdint>

namespace mirelune {

class SettingsStore;

struct LibrarySortSettings {
  static constexpr const char* kColumnValue = "library_sort_item";
  static constexpr const char* kStateValue = "library_sort_item_state";

  // Without stored values the list sorts ascending by column 0.
  int column = 0;
  bool lastAscending = true;

  // Reads both values; missing ones keep the defaults. A stored column that is not a small
  // number reads as 0.
  static LibrarySortSettings Load(const SettingsStore& store);
  // Writes both (creating the Option key when needed); false when the store could not be written.
  bool Save(SettingsStore& store) const;

  bool operator==(const LibrarySortSettings&) const = default;
};

}  // namespace mirelune
