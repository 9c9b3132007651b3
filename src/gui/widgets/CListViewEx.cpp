/*
 * Sets a QTableView up as a report list and adds header sorting and a hover tip. A press or
 * release on the header passes through eventFilter, which stores the modifiers; the click then
 * reaches OnHeaderClicked, which uses them to choose plain or added sorting, and RunSort takes the
 * passes to the model and emits Sorted. Mouse moves arrive in viewportEvent and refresh the tip
 * from HoverTipLines, which a subclass overrides.
 */
#include "gui/widgets/CListViewEx.h"

#include <algorithm>

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>

#include "gui/widgets/CListItemDelegate.h"

namespace mirelune {

namespace {

constexpr QPoint kTipOffset(12, 18);

}  // namespace

CListViewEx::CListViewEx(QWidget* parent)
    : QTableView(parent), model_(new CListModelEx(this)), tip_(new QLabel(viewport())) {
  setModel(model_);
  setItemDelegate(new CListItemDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  // Qt's built-in sorting would go to the model's own sort function and bypass the keys held in
  // sort_.
  setSortingEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Without tracking, moves arrive only while a button is held, and the tip would miss a plain
  // hover.
  setMouseTracking(true);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // sectionClicked carries no modifiers, so they are taken from the mouse events, which land on
  // the header's viewport and not on the header itself.
  header->viewport()->installEventFilter(this);
  connect(header, &QHeaderView::sectionClicked, this, &CListViewEx::OnHeaderClicked);

  tip_->setObjectName(QStringLiteral("hoverTip"));
  tip_->setTextFormat(Qt::PlainText);
  tip_->setForegroundRole(QPalette::ToolTipText);
  tip_->setBackgroundRole(QPalette::ToolTipBase);
  tip_->setAutoFillBackground(true);
  tip_->setFrameShape(QFrame::Box);
  tip_->setMargin(3);
  // The tip lies over the rows, so it has to let the mouse through or it would take the moves and
  // clicks meant for them.
  tip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  tip_->hide();
}

void CListViewEx::SetColumns(std::vector<CListModelEx::Column> columns) {
  model_->SetColumns(std::move(columns));
  sort_.ClearKeys();
  // The arrow stays hidden until the next sort, as the keys it stood for are gone.
  horizontalHeader()->setSortIndicatorShown(false);
  const auto& cols = model_->Columns();
  for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
    const int width = cols[static_cast<size_t>(c)].width;
    setColumnHidden(c, width <= 0);
    if (width > 0) setColumnWidth(c, width);
  }
}

void CListViewEx::SortByColumn(int column) {
  RunSort(sort_.Click(column, model_->columnCount()), column);
}

void CListViewEx::SortAddingColumn(int column) {
  RunSort(sort_.CtrlClick(column, model_->columnCount()), column);
}

void CListViewEx::RunSort(const std::vector<SortPass>& passes, int indicatorColumn) {
  if (passes.empty()) return;
  model_->Sort(passes);
  QHeaderView* header = horizontalHeader();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(indicatorColumn, sort_.LastAscending(indicatorColumn)
                                                ? Qt::AscendingOrder
                                                : Qt::DescendingOrder);
  Q_EMIT Sorted();
}

void CListViewEx::OnHeaderClicked(int column) {
  if (headerModifiers_ & Qt::ControlModifier) {
    SortAddingColumn(column);
  } else {
    SortByColumn(column);
  }
}

std::vector<int> CListViewEx::SelectedRows() const {
  std::vector<int> rows;
  if (selectionModel() == nullptr) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model promises no row order, and FirstSelectedRow relies on the smallest coming
  // first.
  std::sort(rows.begin(), rows.end());
  return rows;
}

int CListViewEx::FirstSelectedRow() const {
  const std::vector<int> rows = SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

QStringList CListViewEx::HoverTipLines(int, int) const { return {}; }

void CListViewEx::UpdateHoverTip(const QPoint& viewportPos) {
  const QModelIndex index = indexAt(viewportPos);
  const QStringList lines =
      index.isValid() ? HoverTipLines(index.row(), index.column()) : QStringList();
  if (lines.isEmpty()) {
    tip_->hide();
    return;
  }
  tip_->setText(lines.join(QLatin1Char('\n')));
  tip_->adjustSize();
  // Inside the list, below and right of the mouse where there is room.
  const QRect area = viewport()->rect();
  QPoint at = viewportPos + kTipOffset;
  // In a viewport 200 wide, right() is 199: with the mouse at x 150 and a tip 80 wide, 162 + 80
  // goes past it and x becomes 119. At the bottom the tip flips above the mouse instead, so it
  // does not cover the row pointed at.
  if (at.x() + tip_->width() > area.right()) at.setX(std::max(0, area.right() - tip_->width()));
  if (at.y() + tip_->height() > area.bottom())
    at.setY(std::max(0, viewportPos.y() - tip_->height() - 4));
  tip_->move(at);
  tip_->raise();
  tip_->show();
}

bool CListViewEx::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      UpdateHoverTip(static_cast<QMouseEvent*>(event)->position().toPoint());
      break;
    case QEvent::Leave:
    // The wheel moves other rows under a still mouse, so the tip's lines may no longer belong to
    // the row there.
    case QEvent::Wheel:
      tip_->hide();
      break;
    default:
      break;
  }
  return QTableView::viewportEvent(event);
}

bool CListViewEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    headerModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  return QTableView::eventFilter(watched, event);
}

}  // namespace mirelune
