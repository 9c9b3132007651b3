// The rows of the current playlist: file name and (hidden) location, an audio or video icon per
// row; the row that plays is drawn in bold. A click selects a row, a double click or Enter plays
// it; the right-click menu adds and removes rows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/media/PlaylistFile.h"
#include "gui/cinema/PlaylistRows.h"
#include "gui/dialogs/UserMessage.h"
#include "gui/widgets/CListViewEx.h"

class QMenu;
class QStyleOptionViewItem;

namespace mirelune {

class PlayerSurface;

class CCinemaListview : public CListViewEx, public PlaylistRows {
  Q_OBJECT

 public:
  // Commands of the right-click menu.
  static constexpr int kCmdAdd = 32809;
  static constexpr int kCmdRemove = 32802;
  static constexpr int kCmdRemoveAll = 32803;
  static constexpr int kNameWidth = 350;

  explicit CCinemaListview(QWidget* parent = nullptr);

  // Where rows are played; may stay null (then nothing plays).
  void SetPlayerSurface(PlayerSurface* surface) { surface_ = surface; }

  int ItemCount() const { return Model()->Count(); }
  // 1 audio or 2 video; 6 (no file) for a row that does not exist.
  MediaKind ItemKind(int row) const;
  // Location + "/" + file name; "" for a row that does not exist.
  std::string ItemPath(int row) const;
  // Selects and focuses the row (and shows it).
  void SelectItem(int row);
  // Appends `path` as a row of `kind`; an empty path adds nothing.
  void AppendItem(const std::string& path, MediaKind kind);
  void AppendItems(const std::vector<PlaylistEntry>& entries);
  // Replaces every row at once (what plays is looked for among the new rows).
  void SetItems(const std::vector<PlaylistEntry>& entries);
  // Shows the length of the file of `row` (in the last column) once a player knows it.
  void SetItemLength(int row, const std::string& text);
  // Removes every row; playback goes on.
  void ClearItems();
  // Full paths of all rows in list order.
  std::vector<std::string> ItemPaths() const;
  // The first row of `path`, or -1.
  int RowOf(const std::string& path) const;
  // The row the open player plays (its file, at its row), or -1.
  int PlayingItem() const;
  // After the rows were replaced or reordered: tells the surface which row the playing file is
  // now (PlayerSurface::kNotInPlaylist when it is none of them), and repaints the mark.
  void FindPlayingRow();
  // How a cell is drawn (the playing row's font is bold).
  QStyleOptionViewItem ItemOption(int row, int column) const;
  int SelectedItem() const { return FirstSelectedRow(); }
  // Why the file at `path` could not be played, shown in its row's tip ("" clears it).
  void SetProblem(const std::string& path, const std::string& why);
  std::string Problem(const std::string& path) const;

  // Selects the row, closes the players and plays it; -1 does nothing.
  void PlayRow(int row);
  // The menu commands (Delete removes the selected row too). Removing the playing row plays the
  // row that moved up (the first row after the last one); another row goes without touching
  // playback.
  void RemoveSelected();
  void RemoveAll();
  // The right-click menu for a click on `row` (-1: no row). The caller owns it. Its
  // "Remove All" asks first when more than one row would go.
  QMenu* CreateContextMenu(int row);
  // Replaces that question (tests); true goes ahead.
  void SetAsker(Asker asker) { asker_ = std::move(asker); }

  // PlaylistRows, for the players' advance.
  int RowCount() const override { return ItemCount(); }
  bool Row(int row, MediaKind& kind, std::string& path) const override;
  void SelectRow(int row) override { SelectItem(row); }

 Q_SIGNALS:
  // "&Add..." was chosen.
  void AddRequested();

 protected:
  QStringList HoverTipLines(int row, int column) const override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  static CListModelEx::Row MakeRow(PlaylistEntry entry);

  PlayerSurface* surface_ = nullptr;
  std::map<std::string, std::string> problems_;  // path -> why it could not be played
  Asker asker_;
};

}  // namespace mirelune
