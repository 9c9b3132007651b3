/*
 * Keeps the playlist as rows of name, folder and length, and starts the player on one of them. A
 * row's path is put together from its name and folder cells, and its icon number doubles as its
 * media kind. Which row plays is not stored here but asked of surface_, so code that moves or
 * removes rows has to bring the surface's number back in line, through FindPlayingRow or
 * SetPlayingRow. surface_ may be null; rows can then still be added, selected and removed, but
 * nothing plays.
 */
#include "gui/cinema/CCinemaListview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "core/media/LibraryScanner.h"
#include "core/media/PlaylistRules.h"
#include "gui/cinema/PlayerSurface.h"
#include "gui/dialogs/UserMessage.h"
#include "gui/widgets/CListItemDelegate.h"

namespace mirelune {

namespace {

constexpr int kNameColumn = 0;
constexpr int kLocationColumn = 1;
constexpr int kLengthColumn = 2;
constexpr int kLengthWidth = 60;

// The playing row in bold, its text shortened for the bold font.
class PlayingRowDelegate : public CListItemDelegate {
 public:
  explicit PlayingRowDelegate(CCinemaListview* list) : CListItemDelegate(list), list_(list) {}
  void Style(QStyleOptionViewItem* option, const QModelIndex& index) const {
    initStyleOption(option, index);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    if (index.row() == list_->PlayingItem()) {
      option->font.setBold(true);
      option->fontMetrics = QFontMetrics(option->font);
    }
    CListItemDelegate::initStyleOption(option, index);
  }

 private:
  CCinemaListview* list_;
};

}  // namespace

CCinemaListview::CCinemaListview(QWidget* parent) : CListViewEx(parent), asker_(AskYesNo) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  horizontalHeader()->setSectionsMovable(true);
  // Icons by kind: 1 audio, 2 video.
  Model()->SetIcons({QIcon(), style()->standardIcon(QStyle::SP_MediaVolume),
                     style()->standardIcon(QStyle::SP_MediaPlay)});
  // The folder column starts with no width, but its cells are still needed: ItemPath reads them.
  SetColumns({{QStringLiteral("Filename"), kNameWidth, Qt::AlignLeft, SortType::Text},
              {QStringLiteral("File location"), 0, Qt::AlignLeft, SortType::Text},
              {QStringLiteral("Length"), kLengthWidth, Qt::AlignRight, SortType::Text}});
  setItemDelegate(new PlayingRowDelegate(this));
  // Sorting changes the play order: what plays goes on from its new place.
  connect(this, &CListViewEx::Sorted, this, &CCinemaListview::FindPlayingRow);
}

int CCinemaListview::RowOf(const std::string& path) const {
  for (int row = 0; row < ItemCount(); ++row) {
    if (ItemPath(row) == path) return row;
  }
  return -1;
}

// The surface's number counts only if that row exists and holds the path being played, since after
// a sort another file may stand there. When the surface gives no path, the number alone decides.
int CCinemaListview::PlayingItem() const {
  if (surface_ == nullptr) return -1;
  const int row = surface_->PlayingRow();
  if (row < 0 || row >= ItemCount()) return -1;
  const std::string path = surface_->PlayingPath();
  return path.empty() || ItemPath(row) == path ? row : -1;
}

// Finds the playing file again by its path after rows have changed: if it was row 5 and now stands
// at 2, the surface is told 2, or kNotInPlaylist when the file is gone.
void CCinemaListview::FindPlayingRow() {
  if (surface_ != nullptr && surface_->PlayingRow() >= 0) {
    const std::string path = surface_->PlayingPath();
    const int row = path.empty() ? -1 : RowOf(path);
    const int now = row >= 0 ? row : PlayerSurface::kNotInPlaylist;
    if (now != surface_->PlayingRow()) surface_->SetPlayingRow(now);
  }
  viewport()->update();
}

// Relies on the delegate set in the constructor; with another kind of delegate in its place this
// static_cast would be invalid.
QStyleOptionViewItem CCinemaListview::ItemOption(int row, int column) const {
  QStyleOptionViewItem option;
  option.initFrom(this);
  option.font = font();
  option.fontMetrics = fontMetrics();
  option.rect = visualRect(Model()->index(row, column));
  static_cast<PlayingRowDelegate*>(itemDelegate())->Style(&option, Model()->index(row, column));
  return option;
}

// The entry is taken by value so its strings can be moved out. The length starts empty and comes
// later through SetItemLength; the kind goes into the icon number, where ItemKind reads it back.
CListModelEx::Row CCinemaListview::MakeRow(PlaylistEntry entry) {
  CListModelEx::Row row;
  row.cells = {std::move(entry.name), std::move(entry.location), std::string()};
  row.icon = entry.kind;
  return row;
}

MediaKind CCinemaListview::ItemKind(int row) const {
  if (row < 0 || row >= ItemCount()) return kMediaNone;
  const int icon = Model()->RowAt(row).icon;
  return icon == kMediaVideo ? kMediaVideo : kMediaAudio;
}

// A folder cell "/music" and a name "a.ogg" give "/music/a.ogg". The result is compared with the
// surface's path and looked up in problems_ as plain text, so those paths must be written the same
// way.
std::string CCinemaListview::ItemPath(int row) const {
  if (row < 0 || row >= ItemCount()) return {};
  return Model()->Cell(row, kLocationColumn) + "/" + Model()->Cell(row, kNameColumn);
}

bool CCinemaListview::Row(int row, MediaKind& kind, std::string& path) const {
  if (row < 0 || row >= ItemCount()) return false;
  kind = ItemKind(row);
  path = ItemPath(row);
  return true;
}

void CCinemaListview::SelectItem(int row) {
  if (row < 0 || row >= ItemCount()) return;
  const QModelIndex index = Model()->index(row, kNameColumn);
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void CCinemaListview::AppendItem(const std::string& path, MediaKind kind) {
  if (auto entry = PlaylistFile::Split(path, kind)) Model()->Append(MakeRow(std::move(*entry)));
}

void CCinemaListview::AppendItems(const std::vector<PlaylistEntry>& entries) {
  std::vector<CListModelEx::Row> rows;
  rows.reserve(entries.size());
  for (const PlaylistEntry& e : entries) rows.push_back(MakeRow(e));
  Model()->Append(std::move(rows));
}

// The old row numbers mean nothing in the new list, so the playing file is looked up again by
// path.
void CCinemaListview::SetItems(const std::vector<PlaylistEntry>& entries) {
  std::vector<CListModelEx::Row> rows;
  rows.reserve(entries.size());
  for (const PlaylistEntry& e : entries) rows.push_back(MakeRow(e));
  Model()->Reset(std::move(rows));
  FindPlayingRow();
}

// An unchanged text returns early and spares the model an update. The cells are sized to three
// first, so the length cell exists when it is written.
void CCinemaListview::SetItemLength(int row, const std::string& text) {
  if (row < 0 || row >= ItemCount() || Model()->Cell(row, kLengthColumn) == text) return;
  CListModelEx::Row updated = Model()->RowAt(row);
  updated.cells.resize(kLengthColumn + 1);
  updated.cells[kLengthColumn] = text;
  Model()->ReplaceRow(row, std::move(updated));
}

// Makes no call to stop the players: a file still playing is marked as kNotInPlaylist. RemoveAll
// also stops playback.
void CCinemaListview::ClearItems() {
  Model()->Clear();
  FindPlayingRow();
}

std::vector<std::string> CCinemaListview::ItemPaths() const {
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(ItemCount()));
  for (int row = 0; row < ItemCount(); ++row) paths.push_back(ItemPath(row));
  return paths;
}

// The old players are closed before the new one starts. The row number goes to the surface along
// with the path, and PlayingItem later checks one against the other. Without a surface the row is
// only selected.
void CCinemaListview::PlayRow(int row) {
  if (row < 0 || row >= ItemCount()) return;
  SelectItem(row);
  if (surface_ == nullptr) return;
  surface_->ClosePlayers();
  if (ItemKind(row) == kMediaVideo) {
    surface_->PlayVideo(ItemPath(row), row);
  } else {
    surface_->PlayAudio(ItemPath(row), row);
  }
}

// With row 5 playing and row 2 selected, the surface's number becomes 4; with the last of four
// rows removed, row 2 is selected next. Removing the playing row follows PlanPlaylistRemoval,
// which is given the count before the removal; its playRow is used once the row is gone, so it
// refers to the shortened list.
void CCinemaListview::RemoveSelected() {
  const int selected = SelectedItem();
  const int playing = surface_ != nullptr ? surface_->PlayingRow() : -1;
  if (selected >= 0 && selected < ItemCount() && selected != playing) {
    // A row that is not playing goes without touching playback; the playing row may move up.
    Model()->Remove(selected);
    // kNotInPlaylist is a marker and not a row, so it must not be counted down.
    if (playing > selected && playing != PlayerSurface::kNotInPlaylist)
      surface_->SetPlayingRow(playing - 1);
    if (ItemCount() > 0) SelectItem(std::min(selected, ItemCount() - 1));
    return;
  }
  const PlaylistRemoval plan = PlanPlaylistRemoval(selected, ItemCount());
  if (plan.removeRow < 0) return;
  Model()->Remove(plan.removeRow);
  if (plan.stopAll) {
    if (surface_ != nullptr) surface_->StopAll();
  } else {
    PlayRow(plan.playRow);
  }
}

void CCinemaListview::RemoveAll() {
  ClearItems();
  if (surface_ != nullptr) surface_->StopAll();
}

// Remove is enabled only when the clicked row is the selected one, because RemoveSelected acts on
// the selection and not on the row under the mouse. The caller sees to the menu's deletion.
QMenu* CCinemaListview::CreateContextMenu(int row) {
  auto* menu = new QMenu(this);
  QAction* add = menu->addAction(QStringLiteral("&Add..."));
  add->setData(kCmdAdd);
  connect(add, &QAction::triggered, this, &CCinemaListview::AddRequested);
  QAction* remove = menu->addAction(QStringLiteral("&Remove "));
  remove->setData(kCmdRemove);
  remove->setEnabled(row >= 0 && row == SelectedItem());
  connect(remove, &QAction::triggered, this, &CCinemaListview::RemoveSelected);
  QAction* removeAll = menu->addAction(QStringLiteral("Remove&All"));
  removeAll->setData(kCmdRemoveAll);
  removeAll->setEnabled(ItemCount() > 0);
  connect(removeAll, &QAction::triggered, this, [this] {
    // A single row goes without a question. With more, a missing asker counts as a no, so the rows
    // stay.
    if (ItemCount() > 1 && !(asker_ && asker_(this, QStringLiteral("Remove all %1 rows from the "
                                                                   "playlist?")
                                                        .arg(ItemCount()))))
      return;
    RemoveAll();
  });
  return menu;
}

QStringList CCinemaListview::HoverTipLines(int row, int column) const {
  if (column != kNameColumn || row < 0 || row >= ItemCount()) return {};
  QString size, time;
  struct stat st {};
  if (::stat(ItemPath(row).c_str(), &st) == 0) {
    char text[32];
    // The 1 is added after the division, so an empty file shows 1KB, 5000 bytes show 5KB and
    // exactly 1024 bytes show 2KB.
    std::snprintf(text, sizeof text, "%" PRIu64 "KB", static_cast<uint64_t>(st.st_size) / 1024 + 1);
    size = QString::fromLatin1(text);
    time = QString::fromStdString(LibraryScanner::TimeText(st.st_mtime));
  }
  QStringList lines{QStringLiteral("filelocation: ") +
                        QString::fromStdString(Model()->Cell(row, kLocationColumn)),
                    QStringLiteral("size: ") + size, QStringLiteral("modify time: ") + time};
  if (auto it = problems_.find(ItemPath(row)); it != problems_.end())
    lines.push_back(QStringLiteral("cannot play: ") + QString::fromStdString(it->second));
  return lines;
}

void CCinemaListview::mouseDoubleClickEvent(QMouseEvent* event) {
  // One click (or an arrow key) only selects, so a row can be chosen for removal without
  // playing it; a double click plays it.
  CListViewEx::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) PlayRow(index.row());
}

// Kept by path and not by row, so a reason stays with its file when rows move; an empty reason
// removes the entry.
void CCinemaListview::SetProblem(const std::string& path, const std::string& why) {
  if (why.empty()) {
    problems_.erase(path);
  } else {
    problems_[path] = why;
  }
}

std::string CCinemaListview::Problem(const std::string& path) const {
  auto it = problems_.find(path);
  return it != problems_.end() ? it->second : std::string();
}

void CCinemaListview::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Delete goes the same way as the menu's Remove, but without a question; with a modifier held,
  // the key is left to the base class.
  if (key == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    RemoveSelected();
    event->accept();
    return;
  }
  // Enter plays the selected row.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (SelectedItem() >= 0) PlayRow(SelectedItem());
    event->accept();
    return;
  }
  CListViewEx::keyPressEvent(event);
}

void CCinemaListview::contextMenuEvent(QContextMenuEvent* event) {
  // Scroll areas hand over their viewport's menu events in viewport coordinates.
  const QModelIndex index = indexAt(event->pos());
  QMenu* menu = CreateContextMenu(index.isValid() ? index.row() : -1);
  // popup() returns at once, so the menu cannot be deleted here and deletes itself on closing.
  // Otherwise each right click would leave a menu behind as a child of the list.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace mirelune
