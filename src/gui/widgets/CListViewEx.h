// The common list of the program: report-style rows with full-row selection, cells shortened
// with "...", header clicks that sort (Ctrl-click adds sort keys) and a hover tip whose lines the
// concrete list supplies for the row under the mouse.
#pragma once

#include <vector>

#include <QStringList>
#include <QTableView>

#include "core/common/ListSort.h"
#include "gui/widgets/CListModelEx.h"

class QLabel;

namespace mirelune {

class CListViewEx : public QTableView {
  Q_OBJECT

 public:
  explicit CListViewEx(QWidget* parent = nullptr);

  CListModelEx* Model() const { return model_; }
  // Sets the columns (rows are dropped), their widths (0 hides one) and forgets the sort keys.
  void SetColumns(std::vector<CListModelEx::Column> columns);

  // A plain header click on `column`: sorts by it alone.
  void SortByColumn(int column);
  // A Ctrl-click on `column`: adds it as the last sort key and sorts by all keys.
  void SortAddingColumn(int column);
  ListSortState& SortState() { return sort_; }
  const ListSortState& SortState() const { return sort_; }

  // Selected rows in list order; the first of them, or -1.
  std::vector<int> SelectedRows() const;
  int FirstSelectedRow() const;

  // Shows, moves or hides the hover tip for the mouse at `viewportPos`.
  void UpdateHoverTip(const QPoint& viewportPos);
  QLabel* HoverTip() const { return tip_; }

 Q_SIGNALS:
  void Sorted();

 protected:
  // The tip's lines for the mouse over `column` of `row`; none hides the tip.
  virtual QStringList HoverTipLines(int row, int column) const;

  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnHeaderClicked(int column);
  void RunSort(const std::vector<SortPass>& passes, int indicatorColumn);

  CListModelEx* model_;
  ListSortState sort_;
  QLabel* tip_;
  Qt::KeyboardModifiers headerModifiers_ = Qt::NoModifier;
};

}  // namespace mirelune
