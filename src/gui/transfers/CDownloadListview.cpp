/*
 * Keeps a table model in step with the job store and turns clicks and menu choices into store
 * commands. Data flows one way: the store reports a change through the observer methods, MakeRow
 * turns the store's row into cells and one combined icon number, and the model takes it at the
 * same index. Commands go to the store, and the view does not edit its own rows for them. Row
 * numbers are short-lived, so menus and dialogs that stay open hold job numbers and look the row
 * up again when they act.
 */
#include "gui/transfers/CDownloadListview.h"

#include <algorithm>
#include <string>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "gui/dialogs/UserMessage.h"
#include "gui/shell/CommandIds.h"
#include "gui/transfers/CDownloadHostInfo.h"
#include "gui/transfers/MagnetLinkDialog.h"
#include "gui/transfers/TorrentFilesDialog.h"
#include "gui/transfers/TransferIcons.h"
#include "gui/widgets/CListItemDelegate.h"

namespace mirelune {

namespace {

// Kind images 0..8.
constexpr int kKindImages = 9;
// Room the name column keeps beside the text (the icons and the cell's padding) before the tip
// shows the whole name.
constexpr int kTipSlack = 12;

// The default chooser; a dismissed dialog gives an empty list, which OpenTorrentFiles treats as
// nothing to open.
QStringList ChooseTorrentFiles(QWidget* parent) {
  return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                       QStringLiteral("Torrent File (*.torrent);;All Files (*.*)"));
}

// Draws a bar behind the progress text; every other cell as the list draws it.
// A paused job's row is drawn in the greyed text of a disabled item.
class TransferItemDelegate : public CListItemDelegate {
 public:
  explicit TransferItemDelegate(CDownloadListview* list) : CListItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The option arrives const, so the greyed text colour goes into a copy.
    QStyleOptionViewItem greyed(option);
    if (list_->StateImageOf(index.row()) == TransferRow::kPaused) {
      // Both groups are changed because the style picks one by whether the window is active; with
      // just one, a paused row would lose its grey when focus moves.
      for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        greyed.palette.setColor(group, QPalette::Text,
                                option.palette.color(QPalette::Disabled, QPalette::Text));
    }
    if (index.column() != TransferRow::kColProgress) {
      CListItemDelegate::paint(painter, greyed, index);
      return;
    }
    QStyleOptionViewItem opt(greyed);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The background (and the selection), then the bar, then the text over both.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    const TransferJobList& jobs = list_->Jobs();
    // The model's row may lie beyond the store's rows while the two are being brought into step;
    // -1 then draws no bar.
    const int percent = index.row() < jobs.Count() ? jobs.Row(index.row()).Percent() : -1;
    const QRect bar = CDownloadListview::ProgressBarRect(opt.rect, percent);
    if (!bar.isEmpty()) painter->fillRect(bar, CDownloadListview::ProgressBarColor());
    // The selection is already painted under the bar. Clearing the flag keeps the style from
    // painting it again over the bar, and the text colour is set by hand because the style would
    // otherwise use the unselected one.
    if (opt.state & QStyle::State_Selected) {
      opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::HighlightedText));
      opt.state &= ~QStyle::State_Selected;
    }
    // A background brush would be filled in by the next call and cover the bar.
    opt.backgroundBrush = Qt::NoBrush;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }

 private:
  CDownloadListview* list_;
};

}  // namespace

// Holds `jobs` by reference, so the store must outlive this view. Nothing here registers the view
// as an observer; the owner has to do that for later changes to arrive.
CDownloadListview::CDownloadListview(TransferJobList& jobs, QWidget* parent)
    : CListViewEx(parent), jobs_(jobs), chooser_(ChooseTorrentFiles), asker_(AskYesNo) {
  setObjectName(QStringLiteral("TransfersList"));
  setItemDelegate(new TransferItemDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setIconSize(TransferRowIconSize());
  // The rows stay in the store's order: no sorting by the header.
  horizontalHeader()->setSectionsClickable(false);

  std::vector<QIcon> icons;
  // Laid out kind by kind, with 9 * 6 = 54 icons in all. MakeRow, StateImageOf and KindImageOf
  // depend on this order: kind 2 with state 3 is icon 2 * 6 + 3 = 15.
  icons.reserve(kKindImages * kStateSlots);
  for (int kind = 0; kind < kKindImages; ++kind)
    for (int state = 0; state < kStateSlots; ++state) icons.push_back(TransferRowIcon(kind, state));
  Model()->SetIcons(std::move(icons));

  // A column's position is its TransferRow cell number, since MakeRow fills cells by index. The
  // untitled zero-width columns hold their places; removing one would shift the cells after it
  // under the wrong headings.
  SetColumns({
      {QStringLiteral("FileName"), 500, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Size"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Hash"), 100, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Progress"), 150, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Host "), 150, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Text},
      {QString(), 0, Qt::AlignLeft, SortType::Number},
      {QString(), 0, Qt::AlignLeft, SortType::Number},
      // Torrents only: what they gave back.
      {QStringLiteral("Uploaded"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Ratio"), 60, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Speed"), 90, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Up Speed"), 90, Qt::AlignRight, SortType::Number},
      {QStringLiteral("ETA"), 80, Qt::AlignRight, SortType::Text},
  });
  // Rows the store already holds were added before this view could be told of them, so they are
  // copied in here.
  if (jobs_.Count() > 0) RowsInserted(0, jobs_.Count());
}

CDownloadListview::~CDownloadListview() = default;

// Builds the whole model row from the store's row, for both inserts and changes, so the two paths
// cannot show a job differently.
CListModelEx::Row CDownloadListview::MakeRow(const TransferRow& row) const {
  CListModelEx::Row made;
  made.cells.reserve(TransferRow::kColumnCount);
  for (int c = 0; c < TransferRow::kColumnCount; ++c) made.cells.push_back(row.Cell(c));
  const int kind = std::clamp(row.IconImage(), 0, kKindImages - 1);
  const int shown = row.ShownStateImage();
  // An unknown state falls back to slot 0. Left alone it would spill into the next kind's icons:
  // kind 2 with state 6 gives 18, which is kind 3 with state 0.
  const int state = shown >= 0 && shown < kStateSlots ? shown : 0;
  made.icon = kind * kStateSlots + state;
  return made;
}

// Reads the new rows back from the store, so the store must already contain them at `first` when
// it calls this.
void CDownloadListview::RowsInserted(int first, int count) {
  std::vector<CListModelEx::Row> rows;
  // A negative count cast to size_t would ask for a huge reservation, hence the floor of 0.
  rows.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) rows.push_back(MakeRow(jobs_.Row(first + i)));
  Model()->Insert(first, std::move(rows));
}

void CDownloadListview::RowChanged(int row) {
  if (row < 0 || row >= jobs_.Count()) return;
  Model()->ReplaceRow(row, MakeRow(jobs_.Row(row)));
}

// Works on the model alone, because the removed rows can no longer be read from the store.
void CDownloadListview::RowsRemoved(int first, int count) { Model()->Remove(first, count); }

void CDownloadListview::JobFinished(int row) { Q_EMIT FileArrived(row); }

void CDownloadListview::RatesChanged() {
  Q_EMIT TotalsChanged(jobs_.TotalDownRate(), jobs_.TotalUpRate());
}

// An empty result means no question is needed, and RunCommand then cancels without asking. The
// number covers unfinished jobs only: of five rows with two completed, it asks about 3 transfers.
QString CDownloadListview::CancelQuestion(const std::vector<int>& rows) const {
  std::vector<int> losing;
  for (int row : rows) {
    // A finished job only leaves the list: its file stays in the library.
    if (row >= 0 && row < jobs_.Count() && !jobs_.Row(row).Completed()) losing.push_back(row);
  }
  if (losing.empty()) return {};
  if (losing.size() == 1) {
    return QStringLiteral("Cancel \"%1\" and delete its partial data?")
        .arg(QString::fromStdString(jobs_.Row(losing[0]).name));
  }
  return QStringLiteral("Cancel %1 transfers and delete their partial data?").arg(losing.size());
}

// Undoes MakeRow's packing with the remainder, so icon 15 gives state 3. It reads the model,
// meaning what is on screen, and answers 0 for a row out of range.
int CDownloadListview::StateImageOf(int row) const {
  if (row < 0 || row >= Model()->Count()) return 0;
  return Model()->RowAt(row).icon % kStateSlots;
}

// The quotient of the same packing: icon 15 gives kind 2. Out of range is -1 here, because 0 is a
// real kind.
int CDownloadListview::KindImageOf(int row) const {
  if (row < 0 || row >= Model()->Count()) return -1;
  return Model()->RowAt(row).icon / kStateSlots;
}

// The bar is inset by 1 pixel at the sides and 2 at top and bottom. In a 150 by 20 cell at 40
// percent the inner width is 148, so the bar is 148 * 40 / 100 = 59 wide and 16 high. Values above
// 100 are capped to keep the bar inside the cell.
QRect CDownloadListview::ProgressBarRect(const QRect& cell, int percent) {
  if (percent <= 0) return {};
  const QRect inner = cell.adjusted(1, 2, -1, -2);
  const int width = inner.width() * std::min(percent, 100) / 100;
  return QRect(inner.topLeft(), QSize(width, inner.height()));
}

QColor CDownloadListview::ProgressBarColor() { return QColor(0x8a, 0xe2, 0x34); }

// An empty list means no tip: the column is not the name, the row does not exist, or the name fits
// in the column's present width.
QStringList CDownloadListview::HoverTipLines(int row, int column) const {
  if (column != TransferRow::kColName || row < 0 || row >= Model()->Count()) return {};
  const QString name = QString::fromStdString(Model()->Cell(row, TransferRow::kColName));
  const int room = columnWidth(TransferRow::kColName) - iconSize().width() - kTipSlack;
  if (fontMetrics().horizontalAdvance(name) <= room) return {};
  QStringList lines;
  // Cuts by character count, not at words: a 70-character name gives lines of 30, 30 and 10.
  for (qsizetype at = 0; at < name.size(); at += kTipLineLength)
    lines.push_back(name.mid(at, kTipLineLength));
  return lines;
}

// The selection is recorded as the menu is built, so it must be final before this call. The menu
// is a child of the list, and the caller decides whether it goes earlier.
QMenu* CDownloadListview::CreateContextMenu(int selected, bool rowUnderCursor) {
  const TransferJobList::MenuState state = jobs_.MenuEnabling(selected, rowUnderCursor);
  // The commands find their rows by job number when chosen: rows may come and go meanwhile.
  const uint32_t job =
      selected >= 0 && selected < jobs_.Count() ? jobs_.Row(selected).job : UINT32_MAX;
  // Cancel acts on this list, while the other per-row commands act on the single `job`.
  std::vector<uint32_t> selectedJobs;
  for (int row : SelectedRows())
    if (row < jobs_.Count()) selectedJobs.push_back(jobs_.Row(row).job);

  auto* menu = new QMenu(this);
  // Captures by reference because it is used only inside this function; the slot connected below
  // copies its values, as it runs after this function has returned.
  auto add = [&](const char* text, int command, bool enabled) {
    QAction* action = menu->addAction(QString::fromLatin1(text));
    action->setData(command);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this,
            [this, command, job, selectedJobs] { RunCommand(command, job, selectedJobs); });
  };
  add("Pause", cmd::kDownloadPause, state.pause);
  add("Resume", cmd::kDownloadResume, state.resume);
  menu->addSeparator();
  add("&Cancel", cmd::kDownloadCancel, state.cancel);
  menu->addSeparator();
  add("&Pause All", cmd::kDownloadPauseAll, state.pauseAll);
  add("&Resume All", cmd::kDownloadResumeAll, state.resumeAll);
  menu->addSeparator();
  add("&Clear Completed", cmd::kDownloadClearCompleted, state.clearCompleted);
  menu->addSeparator();
  add("&Preview", cmd::kDownloadPreview, state.preview);
  menu->addSeparator();
  add("Find More Resource...", cmd::kDownloadFindMore, state.findMore);
  menu->addSeparator();
  add("Download From Bit Torrent file", cmd::kDownloadOpenTorrent, state.openTorrents);
  menu->addSeparator();
  add("Download Details", cmd::kDownloadDetails, state.details);
  menu->addSeparator();
  // Shares its enabling flag with the torrent file entry above.
  add("Open Magnet Link...", cmd::kDownloadOpenMagnet, state.openTorrents);
  menu->addSeparator();
  add("Choose Files...", cmd::kDownloadChooseFiles, state.chooseFiles);
  return menu;
}

// Looks the job up afresh. UINT32_MAX stands for no row, and a job that has left the store also
// gives a negative row, so the per-row commands then do nothing.
void CDownloadListview::RunCommand(int command, uint32_t job,
                                   const std::vector<uint32_t>& selectedJobs) {
  const int row = job == UINT32_MAX ? -1 : jobs_.RowOfJob(job);
  switch (command) {
    case cmd::kDownloadPause:
      if (row >= 0) jobs_.Pause(row);
      return;
    case cmd::kDownloadResume:
      if (row >= 0) jobs_.Resume(row);
      return;
    case cmd::kDownloadCancel: {
      std::vector<int> rows;
      // Selected jobs that have left the store since the menu was made are dropped.
      for (uint32_t selectedJob : selectedJobs) {
        const int r = jobs_.RowOfJob(selectedJob);
        if (r >= 0) rows.push_back(r);
      }
      if (rows.empty()) return;
      const QString question = CancelQuestion(rows);
      // Cancelling goes ahead when there is nothing to ask or the answer is yes; with no asker
      // set, a needed question counts as refused.
      if (!question.isEmpty() && !(asker_ && asker_(this, question))) return;
      jobs_.Cancel(std::move(rows));
      return;
    }
    case cmd::kDownloadPauseAll:
      jobs_.PauseAll();
      return;
    case cmd::kDownloadResumeAll:
      jobs_.ResumeAll();
      return;
    case cmd::kDownloadClearCompleted:
      jobs_.ClearCompleted();
      return;
    case cmd::kDownloadPreview:
      if (row >= 0) jobs_.Preview(row);
      return;
    case cmd::kDownloadFindMore:
      if (row >= 0) jobs_.FindMoreResource(row);
      return;
    case cmd::kDownloadOpenTorrent:
      OpenTorrentFiles();
      return;
    case cmd::kDownloadDetails:
      if (row >= 0) OpenDetails(row);
      return;
    case cmd::kDownloadOpenMagnet:
      OpenMagnetDialog();
      return;
    case cmd::kDownloadChooseFiles:
      if (row >= 0) ChooseFilesDialog(row);
      return;
    default:
      return;
  }
}

// The store decides what a double click means for the row; any answer but kDetails does nothing
// here.
void CDownloadListview::ActivateRow(int row) {
  if (row < 0 || row >= jobs_.Count()) return;
  if (jobs_.DoubleClickAction(row) == TransferJobList::DoubleClick::kDetails) OpenDetails(row);
}

// Keeps to one window per job: an open one is brought forward, otherwise a new one is made and
// remembered under the job number.
CDownloadHostInfo* CDownloadListview::OpenDetails(int row) {
  if (row < 0 || row >= jobs_.Count()) return nullptr;
  const TransferRow& r = jobs_.Row(row);
  const uint32_t job = r.job;
  if (CDownloadHostInfo* open = DetailsWindow(job)) {
    open->raise();
    open->activateWindow();
    return open;
  }
  // The host source captures the store and the job number, not the row, so the window keeps
  // following its job when rows above it are removed.
  TransferJobList* jobs = &jobs_;
  auto* window = new CDownloadHostInfo(
      QString::fromStdString(r.name), [jobs, job] { return jobs->HostsOf(job); }, this);
  // Replaces the entry of an earlier window for this job that has since closed.
  details_[job] = window;
  // Centred over the list.
  const QPoint centre = mapToGlobal(rect().center());
  window->move(centre - QPoint(window->width() / 2, window->height() / 2));
  window->show();
  return window;
}

// The map keeps entries of closed windows, but a QPointer turns null when its window is destroyed,
// so those also read as null.
CDownloadHostInfo* CDownloadListview::DetailsWindow(uint32_t job) const {
  auto found = details_.find(job);
  return found != details_.end() ? found->second.data() : nullptr;
}

// Gives 0 both when no chooser is set and when nothing was chosen; the store is not called in
// either case.
int CDownloadListview::OpenTorrentFiles() {
  if (!chooser_) return 0;
  const QStringList chosen = chooser_(this);
  std::vector<std::string> files;
  files.reserve(static_cast<size_t>(chosen.size()));
  for (const QString& file : chosen) files.push_back(file.toStdString());
  if (files.empty()) return 0;
  return jobs_.OpenTorrents(files);
}

MagnetLinkDialog* CDownloadListview::OpenMagnetDialog() {
  TransferJobList* jobs = &jobs_;
  auto* dialog = new MagnetLinkDialog(
      [jobs](const std::string& link) {
        std::string error;
        // The dialog gets an empty string for a link that was taken and the store's error text for
        // one that was refused; a negative row from OpenMagnet means refused.
        return jobs->OpenMagnet(link, &error) >= 0 ? std::string() : error;
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Returns at once with the dialog still open. It deletes itself on closing, so callers must not
  // keep the returned pointer beyond that.
  dialog->open();
  return dialog;
}

TorrentFilesDialog* CDownloadListview::ChooseFilesDialog(int row) {
  std::vector<TorrentFileInfo> files = jobs_.TorrentFiles(row);
  // With fewer than two files there is no choice to offer. This also comes before the row itself
  // is read below.
  if (files.size() < 2) return nullptr;
  TransferJobList* jobs = &jobs_;
  const uint32_t job = jobs_.Row(row).job;
  auto* dialog = new TorrentFilesDialog(
      QString::fromStdString(jobs_.Row(row).name), std::move(files),
      [jobs, job](size_t index, bool wanted) {
        // The row is found again by its job: rows may have come and gone meanwhile.
        return jobs->SetTorrentFileWanted(jobs->RowOfJob(job), index, wanted);
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

// The base class handles the event first. Other buttons and the empty area below the rows activate
// nothing.
void CDownloadListview::mouseDoubleClickEvent(QMouseEvent* event) {
  CListViewEx::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) ActivateRow(index.row());
}

void CDownloadListview::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  // Used when the click misses the rows, so the menu then refers to the first selected row.
  int selected = FirstSelectedRow();
  if (index.isValid()) {
    selected = index.row();
    // The row under the cursor becomes the selection unless it is already part of it.
    if (!selectionModel()->isRowSelected(selected, QModelIndex())) {
      selectionModel()->select(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the current row without touching the selection, so a right click inside a
    // selection of several rows keeps them all for Cancel.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  }
  // Made after the selection is settled, because the menu copies the selected jobs now.
  QMenu* menu = CreateContextMenu(selected, index.isValid());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // popup() returns immediately, so the menu cannot live on the stack and is left to delete itself
  // when it closes.
  menu->popup(event->globalPos());
}

}  // namespace mirelune
