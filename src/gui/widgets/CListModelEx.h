// The rows of a CListViewEx: text cells, an icon per row and the columns' titles, widths,
// alignment and sort kind. Sorting reorders the rows and keeps selections on their rows.
#pragma once

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include "core/common/ListSort.h"

namespace mirelune {

class CListModelEx : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    QString title;
    int width = 100;  // 0 hides the column
    Qt::Alignment alignment = Qt::AlignLeft;
    SortType sortType = SortType::Text;
  };
  struct Row {
    std::vector<std::string> cells;  // UTF-8, one per column
    int icon = -1;                   // index into the icons, -1 for none
  };

  explicit CListModelEx(QObject* parent = nullptr);

  // Replaces the columns; the rows are dropped.
  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return columns_; }
  void SetIcons(std::vector<QIcon> icons) { icons_ = std::move(icons); }

  int Count() const { return static_cast<int>(rows_.size()); }
  const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
  // The cell text, "" outside the table.
  const std::string& Cell(int row, int column) const;

  void Append(Row row);
  void Append(std::vector<Row> rows);
  void Insert(int position, Row row);
  void Insert(int position, std::vector<Row> rows);
  // Replaces all rows at once.
  void Reset(std::vector<Row> rows);
  void Remove(int row);
  // Removes `count` rows from `first` on at once.
  void Remove(int first, int count);
  // Puts `row` in place of the row at `position`; only that row is repainted.
  void ReplaceRow(int position, Row row);
  void Clear();

  // Runs the passes over the rows (each a stable sort).
  void Sort(const std::vector<SortPass>& passes);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<QIcon> icons_;
};

}  // namespace mirelune
