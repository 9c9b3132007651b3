/*
 * Keeps the table as a vector of rows and tells Qt about row changes, so attached views stay in
 * step. The editing methods put the change to rows_ between the matching begin and end calls, or
 * emit dataChanged after it; Sort reorders the rows and remaps the persistent indexes itself.
 * Views read through data and headerData, which take text from Cell and the columns.
 */
#include "gui/widgets/CListModelEx.h"

#include <algorithm>
#include <utility>

namespace mirelune {

CListModelEx::CListModelEx(QObject* parent) : QAbstractTableModel(parent) {}

void CListModelEx::SetColumns(std::vector<Column> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  // The old cells belong to the old layout, so they go in the same reset and no view sees them
  // under the new titles.
  rows_.clear();
  endResetModel();
}

// The reference points into rows_, so don't hold it across a change to the rows. A row with fewer
// cells than columns reads as empty in the rest.
const std::string& CListModelEx::Cell(int row, int column) const {
  static const std::string kEmpty;
  if (row < 0 || row >= Count() || column < 0) return kEmpty;
  const Row& r = rows_[static_cast<size_t>(row)];
  return static_cast<size_t>(column) < r.cells.size() ? r.cells[static_cast<size_t>(column)]
                                                      : kEmpty;
}

void CListModelEx::Append(Row row) { Insert(Count(), std::move(row)); }

void CListModelEx::Append(std::vector<Row> rows) {
  // An empty batch would announce a last row one before its first, a range beginInsertRows does
  // not accept.
  if (rows.empty()) return;
  beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(rows.size()) - 1);
  rows_.reserve(rows_.size() + rows.size());
  for (Row& r : rows) rows_.push_back(std::move(r));
  endInsertRows();
}

void CListModelEx::Insert(int position, Row row) {
  if (position < 0 || position > Count()) position = Count();
  beginInsertRows(QModelIndex(), position, position);
  rows_.insert(rows_.begin() + position, std::move(row));
  endInsertRows();
}

void CListModelEx::Insert(int position, std::vector<Row> rows) {
  if (rows.empty()) return;
  if (position < 0 || position > Count()) position = Count();
  beginInsertRows(QModelIndex(), position, position + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.begin() + position, std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  endInsertRows();
}

void CListModelEx::Reset(std::vector<Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void CListModelEx::Remove(int row) {
  if (row < 0 || row >= Count()) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void CListModelEx::Remove(int first, int count) {
  if (first < 0 || count <= 0 || first >= Count()) return;
  // With 10 rows, Remove(8, 5) is cut to 2 rows and announces 8 to 9.
  count = std::min(count, Count() - first);
  beginRemoveRows(QModelIndex(), first, first + count - 1);
  rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
  endRemoveRows();
}

void CListModelEx::ReplaceRow(int position, Row row) {
  if (position < 0 || position >= Count()) return;
  rows_[static_cast<size_t>(position)] = std::move(row);
  const int last = std::max(0, columnCount() - 1);
  Q_EMIT dataChanged(index(position, 0), index(position, last));
}

void CListModelEx::Clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void CListModelEx::Sort(const std::vector<SortPass>& passes) {
  if (passes.empty() || rows_.size() < 2) return;
  std::vector<int> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  const int columns = columnCount();
  // Only row numbers are sorted here. The comparison reads its text through Cell, so rows_ must
  // stay as it is until the passes are done.
  ApplySortPasses(
      order, passes,
      [this, columns](int column) {
        return column < columns ? columns_[static_cast<size_t>(column)].sortType : SortType::Text;
      },
      [this](int row, int column) -> std::string_view { return Cell(row, column); });

  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Selections and the current row follow their rows.
  std::vector<int> newRowOf(order.size());
  // Inverts the order: if order is {2, 0, 1}, old row 2 is now row 0, and newRowOf becomes {1, 2,
  // 0}.
  for (size_t i = 0; i < order.size(); ++i)
    newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
  // Read after layoutAboutToBeChanged, because selection models save their ranges as persistent
  // indexes in answer to that signal.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before)
    after.push_back(this->index(newRowOf[static_cast<size_t>(index.row())], index.column()));
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (int old : order) sorted.push_back(std::move(rows_[static_cast<size_t>(old)]));
  rows_ = std::move(sorted);
  // Must come before layoutChanged, when views and selections rebuild from these indexes.
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CListModelEx::rowCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has no rows; otherwise Qt would take the table for a
  // tree.
  return parent.isValid() ? 0 : Count();
}

int CListModelEx::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CListModelEx::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(Cell(index.row(), index.column()));
    case Qt::DecorationRole:
      // Only the first column carries the row's icon; -1 or a number past the end of icons_ shows
      // none.
      if (index.column() == 0 && row.icon >= 0 && static_cast<size_t>(row.icon) < icons_.size())
        return icons_[static_cast<size_t>(row.icon)];
      return {};
    case Qt::TextAlignmentRole:
      return static_cast<int>(columns_[static_cast<size_t>(index.column())].alignment |
                              Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant CListModelEx::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].title;
  if (role == Qt::TextAlignmentRole)
    return static_cast<int>(columns_[static_cast<size_t>(section)].alignment | Qt::AlignVCenter);
  return {};
}

}  // namespace mirelune
