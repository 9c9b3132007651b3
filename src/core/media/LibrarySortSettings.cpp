/*
 * Loads and saves the library list's sort column and direction as two separate numbers, so a bad
 * value for one does not affect the other.
 */
#include "core/media/LibrarySortSettings.h"

#include "core/settings/Settings.h"
#include "core/settings/SettingsStore.h"

namespace mirelune {

namespace {

// More columns than any list has; a larger stored number is damage.
constexpr uint32_t kMaxColumn = 1024;

}  // namespace

LibrarySortSettings LibrarySortSettings::Load(const SettingsStore& store) {
  LibrarySortSettings sort;
  const auto column = store.Query(Settings::kOptionKey, kColumnValue);
  // The limit also keeps the cast to int in range: 1024 is accepted, 1025 leaves the default 0.
  if (column && column->kind == StoreValue::Kind::Number && column->number <= kMaxColumn)
    sort.column = static_cast<int>(column->number);
  const auto state = store.Query(Settings::kOptionKey, kStateValue);
  if (state && state->kind == StoreValue::Kind::Number) sort.lastAscending = state->number != 0;
  return sort;
}

bool LibrarySortSettings::Save(SettingsStore& store) const {
  if (!store.CreateKey(Settings::kOptionKey)) return false;
  const auto stored = static_cast<uint32_t>(column < 0 ? 0 : column);
  // Both writes are tried before the results are combined, so a failed first one does not skip the
  // second.
  const bool columnSaved = store.SetNumber(Settings::kOptionKey, kColumnValue, stored);
  const bool stateSaved = store.SetNumber(Settings::kOptionKey, kStateValue, lastAscending ? 1 : 0);
  return columnSaved && stateSaved;
}

}  // namespace mirelune
