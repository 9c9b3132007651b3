// The Library tab's view: the category tree and thumbnail on the left, the file list of the
// library directory on the right.
#pragma once

#include <filesystem>

#include <QSplitter>
#include <QTimer>

class QFileSystemWatcher;

namespace mirelune {

class CCinema_left;
class CLibraryListview;
class CLibraryListview_Left;
class PlayerSurface;
class SettingsStore;
struct Settings;

class CViewLibrary : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kLeftMinimumWidth = 100;

  // `settings` says which optional columns show (re-read by Refresh); `store` keeps the list's
  // sort. Both must outlive the view. Lists all files at once.
  CViewLibrary(const Settings& settings, SettingsStore* store,
               std::filesystem::path libraryDirectory, QWidget* parent = nullptr);

  // The playlist pane and the player surface of the Cinema tab.
  void SetCinema(CCinema_left* playlist, PlayerSurface* surface);

  // Recounts the tree, relists the current category (unsorted), refreshes the player's image
  // list and clears the thumbnail. Also picks up changed column settings.
  void Refresh();

  // Files added to or removed from the library (its sub-folders too) show up by themselves:
  // the counts and the list follow within about half a second, keeping the sort and selection.
  static constexpr int kFollowDelayMs = 400;
  void FollowChanges();

  CLibraryListview_Left* Left() const { return left_; }
  CLibraryListview* List() const { return list_; }

 Q_SIGNALS:
  // Bring the Cinema tab (tab 0) to the front.
  void SwitchToCinema();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const Settings& settings_;
  PlayerSurface* surface_ = nullptr;
  CLibraryListview_Left* left_;
  CLibraryListview* list_;
  std::filesystem::path directory_;
  QFileSystemWatcher* watcher_;
  QTimer follow_;

  void WatchFolders();
};

}  // namespace mirelune
