/*
 * Lists one category of the library directory and acts on the highlighted rows. The model holds
 * only display text, so every action rebuilds its path from directory_ and the name in the first
 * column. ListCategory fills the rows and ShowCategory then reapplies the sort held in the base
 * class's sort state, which the constructor loads from the store and the destructor writes back.
 * Playing hands files to the Cinema panes given by SetCinema; until then those pointers are null
 * and the steps needing them are skipped.
 */
#include "gui/library/CLibraryListview.h"

#include <unistd.h>

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>

#include "core/media/LibraryScanner.h"
#include "core/search/MediaKind.h"
#include "core/settings/SettingsStore.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/PlayerSurface.h"
#include "gui/dialogs/UserMessage.h"

namespace mirelune {

namespace {

// The name stays first whichever optional columns show, so Name can rely on this index.
constexpr int kNameColumn = 0;
// Room the name column keeps beside the text before the tip shows the whole name.
constexpr int kTipSlack = 31;

void OpenWithDesktop(const std::filesystem::path& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

QMessageBox::StandardButton AskWithBox(QWidget* parent, const QString& text) {
  // Nobody can answer: nothing is deleted.
  if (NonInteractive()) return QMessageBox::Cancel;
  return QMessageBox::question(parent, QStringLiteral("Mirelune"), text,
                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                               QMessageBox::No);
}

// A name from the directory listing names a file inside it, never a path.
bool IsPlainName(const std::string& name) {
  // Refuses an empty name, ".", ".." and names like "a/b", so the path joined for a delete cannot
  // lead out of the directory.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

CLibraryListview::CLibraryListview(std::filesystem::path libraryDirectory, SettingsStore* store,
                                   QWidget* parent)
    : CListViewEx(parent),
      directory_(std::move(libraryDirectory)),
      store_(store),
      opener_(OpenWithDesktop),
      asker_(AskWithBox) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  LibrarySortSettings sort;
  if (store_ != nullptr) sort = LibrarySortSettings::Load(*store_);
  // The column's next direction is the opposite of the one last used.
  SortState().SetLastClickedColumn(sort.column);
  SortState().SetAscendingNext(sort.column, !sort.lastAscending);
  SetColumnsShown(shown_);
}

CLibraryListview::~CLibraryListview() { SaveSort(); }

// Sets up headers only; rows are built by ListCategory, which must push its cells in this same
// order. Column numbers are positions: with the size hidden, the type is column 1 instead of 2.
void CLibraryListview::SetColumnsShown(Columns shown) {
  shown_ = shown;
  std::vector<CListModelEx::Column> columns;
  columns.push_back({QStringLiteral("Filename"), 300, Qt::AlignLeft, SortType::Text});
  if (shown.size)
    columns.push_back({QStringLiteral("Size(KB)"), 100, Qt::AlignRight, SortType::Number});
  if (shown.type) columns.push_back({QStringLiteral("Type"), 100, Qt::AlignLeft, SortType::Text});
  if (shown.date)
    columns.push_back({QStringLiteral("Datetime"), 100, Qt::AlignLeft, SortType::Text});
  SetColumns(std::move(columns));
}

void CLibraryListview::SetCinema(CCinema_left* playlist, PlayerSurface* surface) {
  playlist_ = playlist;
  surface_ = surface;
}

void CLibraryListview::ListCategory(int category) {
  category_ = category;
  const std::vector<LibraryFile> files = LibraryScanner::List(directory_, category);
  std::vector<CListModelEx::Row> rows;
  rows.reserve(files.size());
  // Each row goes on top: the list shows the files in reverse directory order.
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    CListModelEx::Row row;
    row.cells.reserve(4);
    row.cells.push_back(f->name);
    if (shown_.size) row.cells.push_back(LibraryScanner::SizeText(f->size));
    if (shown_.type) row.cells.push_back(LibraryScanner::TypeText(f->name));
    if (shown_.date) row.cells.push_back(LibraryScanner::TimeText(f->modified));
    rows.push_back(std::move(row));
  }
  Model()->Reset(std::move(rows));
}

// Reapplies the last sort without changing what the next header click does. SortByColumn may flip
// the column's next direction, and a second call then flips it back. If the last sort was
// ascending, the next is descending: the first call sorts descending, the second ascending, and
// the next is descending again. With no column sorted yet, the scan order stays.
void CLibraryListview::ShowCategory(int category) {
  ListCategory(category);
  const int column = SortState().LastClickedColumn();
  if (column < 0) return;
  const bool before = SortState().AscendingNext(column);
  SortByColumn(column);
  if (SortState().AscendingNext(column) != before) SortByColumn(column);
}

std::string CLibraryListview::Name(int row) const { return Model()->Cell(row, kNameColumn); }

std::filesystem::path CLibraryListview::FullPath(int row) const { return directory_ / Name(row); }

void CLibraryListview::PlayHighlighted() {
  // Audio and video go into the playlist in front (a file already there is played from its
  // row), and the first of them plays; pictures show in the Cinema tab; the rest is opened.
  bool switchTab = false;
  QStringList media;
  std::string image;
  for (int row : SelectedRows()) {
    const std::string name = Name(row);
    if (name.empty()) continue;
    const MediaKind kind = MediaKindOf(name);
    if (kind == kMediaImage) {
      image = name;
      // Order matters: a picture ahead of any audio or video brings the Cinema tab forward, and so
      // does a video that is the first media file. A song followed by a picture stays on this tab.
      if (media.isEmpty()) switchTab = true;
    } else if (kind == kMediaAudio || kind == kMediaVideo) {
      if (media.isEmpty() && kind == kMediaVideo) switchTab = true;
      media.push_back(QString::fromStdString(FullPath(row).string()));
    } else if (opener_) {
      opener_(FullPath(row));
    }
  }
  if (!media.isEmpty() && playlist_ != nullptr) {
    // A negative row means there is nothing to play.
    const int row = playlist_->Enqueue(media);
    if (row >= 0) playlist_->List()->PlayRow(row);
  }
  if (!switchTab) return;
  // A picture is shown only when no audio or video was selected; of several pictures, the last one
  // selected wins.
  if (media.isEmpty() && !image.empty() && surface_ != nullptr) {
    surface_->RebuildImageList();
    surface_->ShowImage(image);
  }
  Q_EMIT SwitchToCinema();
}

bool CLibraryListview::DeleteHighlighted() {
  const std::vector<int> rows = SelectedRows();
  // An empty asker counts as a refusal, since calling an empty std::function throws.
  if (rows.empty() || !asker_) return false;
  if (asker_(this, QStringLiteral("Are you sure you want to delete the files")) != QMessageBox::Yes)
    return false;
  // Goes from the highest row down, which relies on SelectedRows being ascending. With rows 2 and
  // 5, removing 5 first leaves 2 in place; the other way round, 5 would have become 4.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    // Read before Remove, after which this row number belongs to another file or to none.
    const std::string name = Name(*row);
    if (IsPlainName(name)) ::unlink(FullPath(*row).c_str());
    Model()->Remove(*row);
  }
  viewport()->update();
  Q_EMIT FilesChanged();
  return true;
}

LibrarySortSettings CLibraryListview::CurrentSort() const {
  LibrarySortSettings sort;
  const int column = SortState().LastClickedColumn();
  // Without a sorted column the defaults of LibrarySortSettings are returned, and SaveSort stores
  // those.
  if (column >= 0) {
    sort.column = column;
    sort.lastAscending = SortState().LastAscending(column);
  }
  return sort;
}

void CLibraryListview::SaveSort() {
  if (store_ != nullptr) CurrentSort().Save(*store_);
}

// The list owns the menu as its parent. Play and Delete need a row under the pointer, while
// Refresh is always available.
QMenu* CLibraryListview::CreateContextMenu(bool onRow) {
  auto* menu = new QMenu(this);
  QAction* play = menu->addAction(QStringLiteral("&Play highlight(s)"));
  play->setData(kCmdPlay);
  play->setEnabled(onRow);
  connect(play, &QAction::triggered, this, &CLibraryListview::PlayHighlighted);
  QAction* remove = menu->addAction(QStringLiteral("&Delete highlight(s)"));
  remove->setData(kCmdDelete);
  remove->setEnabled(onRow);
  connect(remove, &QAction::triggered, this, [this] { DeleteHighlighted(); });
  menu->addSeparator();
  QAction* refresh = menu->addAction(QStringLiteral("&Refresh"));
  refresh->setData(kCmdRefresh);
  connect(refresh, &QAction::triggered, this, &CLibraryListview::RefreshRequested);
  return menu;
}

QStringList CLibraryListview::HoverTipLines(int row, int column) const {
  if (column != kNameColumn || row < 0 || row >= Model()->Count()) return {};
  const QString name = QString::fromStdString(Name(row));
  // A 300 pixel column leaves 269 for the text: a name of that width gets no tip, one of 270 does.
  // The tip is cut into pieces of 30, so 65 characters give lines of 30, 30 and 5.
  if (fontMetrics().horizontalAdvance(name) <= columnWidth(kNameColumn) - kTipSlack) return {};
  QStringList lines;
  for (qsizetype at = 0; at < name.size(); at += kTipLineLength)
    lines.push_back(name.mid(at, kTipLineLength));
  return lines;
}

// Only the first selected row decides: a song there clears the thumbnail even when a picture is
// selected below it.
void CLibraryListview::UpdateThumbnail() {
  const int row = FirstSelectedRow();
  const std::string name = row >= 0 ? Name(row) : std::string();
  if (!name.empty() && MediaKindOf(name) == kMediaImage) {
    Q_EMIT ThumbnailChanged(QString::fromStdString(FullPath(row).string()));
  } else {
    Q_EMIT ThumbnailChanged(QString());
  }
}

void CLibraryListview::mousePressEvent(QMouseEvent* event) {
  // The base class updates the selection, so it has to run before UpdateThumbnail reads it.
  CListViewEx::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) UpdateThumbnail();
}

void CLibraryListview::mouseDoubleClickEvent(QMouseEvent* event) {
  CListViewEx::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) PlayHighlighted();
}

void CLibraryListview::keyReleaseEvent(QKeyEvent* event) {
  CListViewEx::keyReleaseEvent(event);
  UpdateThumbnail();
}

void CLibraryListview::contextMenuEvent(QContextMenuEvent* event) {
  const bool onRow = indexAt(event->pos()).isValid();
  QMenu* menu = CreateContextMenu(onRow);
  // popup() returns at once, so the menu must outlive this call; the attribute frees it on closing
  // instead of letting menus pile up until the list is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace mirelune
