// The file list of the Library tab: the library directory's files of one category with the
// optional size, type and date columns. Plays, opens or deletes the highlighted files and keeps
// its header sort across restarts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>

#include "core/media/LibrarySortSettings.h"
#include "gui/widgets/CListViewEx.h"

class QMenu;

namespace mirelune {

class CCinema_left;
class PlayerSurface;
class SettingsStore;

class CLibraryListview : public CListViewEx {
  Q_OBJECT

 public:
  // Commands of the right-click menu.
  static constexpr int kCmdPlay = 32786;
  static constexpr int kCmdDelete = 32785;
  static constexpr int kCmdRefresh = 32784;
  static constexpr int kTipLineLength = 30;

  struct Columns {
    bool size = true;
    bool type = true;
    bool date = true;
    bool operator==(const Columns&) const = default;
  };

  // Reads the stored sort from `store` (may be null); it is written back by SaveSort and when
  // the list is destroyed, so the store must outlive the list.
  CLibraryListview(std::filesystem::path libraryDirectory, SettingsStore* store,
                   QWidget* parent = nullptr);
  ~CLibraryListview() override;

  void SetColumnsShown(Columns shown);
  Columns ColumnsShown() const { return shown_; }
  void SetCinema(CCinema_left* playlist, PlayerSurface* surface);

  // Rows of `category` in scan order (each new row on top).
  void ListCategory(int category);
  // ListCategory, then the stored sort.
  void ShowCategory(int category);
  int Category() const { return category_; }

  // The file name of a row.
  std::string Name(int row) const;
  std::filesystem::path FullPath(int row) const;

  void PlayHighlighted();
  // Asks first; only Yes deletes. True when files were deleted.
  bool DeleteHighlighted();

  // Writes the sort to the store now.
  void SaveSort();
  LibrarySortSettings CurrentSort() const;

  QMenu* CreateContextMenu(bool onRow);

  // Replace the shell's "open", the delete question (tests).
  void SetOpener(std::function<void(const std::filesystem::path&)> opener) {
    opener_ = std::move(opener);
  }
  void SetAsker(std::function<QMessageBox::StandardButton(QWidget*, const QString&)> asker) {
    asker_ = std::move(asker);
  }

 Q_SIGNALS:
  // The Cinema tab should come to the front.
  void SwitchToCinema();
  // The files changed (after a delete): the tree recounts.
  void FilesChanged();
  // Refresh was chosen from the menu.
  void RefreshRequested();
  // The first selected row is this image, or (empty) no image is selected.
  void ThumbnailChanged(const QString& path);

 protected:
  QStringList HoverTipLines(int row, int column) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void UpdateThumbnail();

  std::filesystem::path directory_;
  SettingsStore* store_;
  Columns shown_;
  int category_ = 5;
  CCinema_left* playlist_ = nullptr;
  PlayerSurface* surface_ = nullptr;
  std::function<void(const std::filesystem::path&)> opener_;
  std::function<QMessageBox::StandardButton(QWidget*, const QString&)> asker_;
  bool sortSaved_ = false;
};

}  // namespace mirelune
