/*
 * Adds a check box and an icon to column 0 of a row model without storing either in that model.
 * Each row carries a number in its id column, which indexes marks_, where one byte holds the
 * checked and handed-over bits. Because marks are found through that number and not the row
 * position, they follow a row when it moves. checkedCount_ is kept in step with the checked bits,
 * so the total needs no scan.
 */
#include "gui/search/CSearchListProxy.h"

#include <cstdlib>

#include "gui/widgets/CListModelEx.h"

namespace mirelune {

CSearchListProxy::CSearchListProxy(CListModelEx* rows, int idColumn, QObject* parent)
    : QIdentityProxyModel(parent), rows_(rows), idColumn_(idColumn) {
  setSourceModel(rows);
}

// Numbers are handed out from 0 upward, and the caller has to put the result in the row's id
// column for NumberOf to find it. An initially checked row is counted without a
// CheckedCountChanged signal.
int CSearchListProxy::NewRowNumber(bool checked) {
  marks_.push_back(0);
  const int number = static_cast<int>(marks_.size()) - 1;
  if (checked) {
    marks_.back() = kChecked;
    ++checkedCount_;
  }
  return number;
}

// Numbering restarts at 0 afterwards, so rows still holding old numbers must not stay in the
// model.
void CSearchListProxy::ForgetRows() {
  marks_.clear();
  if (checkedCount_ != 0) {
    checkedCount_ = 0;
    Q_EMIT CheckedCountChanged(0);
  }
}

int CSearchListProxy::NumberOf(int row) const {
  const std::string& cell = rows_->Cell(row, idColumn_);
  if (cell.empty()) return -1;
  const long n = std::strtol(cell.c_str(), nullptr, 10);
  // A negative number or one beyond marks_ gives -1, which callers treat as a row without marks.
  return n >= 0 && static_cast<size_t>(n) < marks_.size() ? static_cast<int>(n) : -1;
}

uint8_t CSearchListProxy::MarksOf(int row) const {
  const int n = NumberOf(row);
  return n < 0 ? 0 : marks_[static_cast<size_t>(n)];
}

bool CSearchListProxy::SetMark(int row, uint8_t mark, bool on) {
  const int n = NumberOf(row);
  if (n < 0) return false;
  uint8_t& marks = marks_[static_cast<size_t>(n)];
  const bool was = (marks & mark) != 0;
  // Returning false for an unchanged bit lets SetChecked adjust the count only on a real change.
  if (was == on) return false;
  marks = static_cast<uint8_t>(on ? (marks | mark) : (marks & ~mark));
  const QModelIndex cell = index(row, 0);
  // Column 0 shows both marks, so only that cell is repainted.
  Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole, Qt::DecorationRole});
  return true;
}

bool CSearchListProxy::Checked(int row) const { return (MarksOf(row) & kChecked) != 0; }

bool CSearchListProxy::SetChecked(int row, bool checked) {
  if (!SetMark(row, kChecked, checked)) return false;
  checkedCount_ += checked ? 1 : -1;
  Q_EMIT CheckedCountChanged(checkedCount_);
  return true;
}

// Changes the bits directly instead of calling SetChecked, so a long list causes one repaint
// signal and one count signal. With 5 numbered rows of which 2 are checked, checking all returns 3
// and raises the count from 2 to 5.
int CSearchListProxy::SetAllChecked(bool checked) {
  int changed = 0;
  const int count = rows_->Count();
  for (int row = 0; row < count; ++row) {
    const int n = NumberOf(row);
    if (n < 0) continue;
    uint8_t& marks = marks_[static_cast<size_t>(n)];
    // Rows already in the wanted state are skipped, or they would be counted twice.
    if (((marks & kChecked) != 0) == checked) continue;
    marks = static_cast<uint8_t>(checked ? (marks | kChecked) : (marks & ~kChecked));
    ++changed;
  }
  if (changed == 0) return 0;
  checkedCount_ += checked ? changed : -changed;
  if (count > 0) Q_EMIT dataChanged(index(0, 0), index(count - 1, 0), {Qt::CheckStateRole});
  Q_EMIT CheckedCountChanged(checkedCount_);
  return changed;
}

bool CSearchListProxy::HandedOver(int row) const { return (MarksOf(row) & kHanded) != 0; }

void CSearchListProxy::SetHandedOver(int row) { SetMark(row, kHanded, true); }

void CSearchListProxy::SetIcons(QIcon normal, QIcon handedOver) {
  normal_ = std::move(normal);
  handed_ = std::move(handedOver);
}

Qt::ItemFlags CSearchListProxy::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QIdentityProxyModel::flags(index);
  // Views offer a check box for editing only when this flag is set.
  if (index.isValid() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant CSearchListProxy::data(const QModelIndex& index, int role) const {
  if (index.isValid() && index.column() == 0) {
    // Both roles are answered from the marks here; other roles and columns come from the source
    // model.
    if (role == Qt::CheckStateRole) return Checked(index.row()) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DecorationRole) return HandedOver(index.row()) ? handed_ : normal_;
  }
  return QIdentityProxyModel::data(index, role);
}

bool CSearchListProxy::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
    return QIdentityProxyModel::setData(index, value, role);
  // A partially checked value counts as unchecked.
  const bool checked = value.toInt() == Qt::Checked;
  SetChecked(index.row(), checked);
  // The request counts as handled even if the row already had that state.
  return true;
}

}  // namespace mirelune
