/*
 * Joins the category tree and the file list in a splitter and keeps both in step with the library
 * directory. The chosen category goes from the tree to the list, while the selected image,
 * deletions and refresh requests come back from the list. Refresh relists on request and drops the
 * sort, whereas FollowChanges is triggered by the folder watcher through a timer and keeps sort
 * and selection.
 */
#include "gui/library/CViewLibrary.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QResizeEvent>

#include "core/settings/Settings.h"
#include "gui/library/CLibraryListview.h"
#include "gui/library/CLibraryListview_Left.h"
#include "gui/cinema/PlayerSurface.h"

namespace mirelune {

namespace {

CLibraryListview::Columns ColumnsOf(const Settings& settings) {
  return {settings.library_show_size != 0, settings.library_show_type != 0,
          settings.library_show_date != 0};
}

}  // namespace

CViewLibrary::CViewLibrary(const Settings& settings, SettingsStore* store,
                           std::filesystem::path libraryDirectory, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      settings_(settings),
      left_(new CLibraryListview_Left(libraryDirectory, this)),
      list_(new CLibraryListview(libraryDirectory, store, this)),
      directory_(libraryDirectory),
      watcher_(new QFileSystemWatcher(this)) {
  addWidget(left_);
  addWidget(list_);
  setChildrenCollapsible(false);
  setStretchFactor(0, 1);
  setStretchFactor(1, 3);
  list_->SetColumnsShown(ColumnsOf(settings_));

  connect(left_, &CLibraryListview_Left::CategoryChosen, list_, &CLibraryListview::ShowCategory);
  connect(list_, &CLibraryListview::ThumbnailChanged, left_, &CLibraryListview_Left::SetThumbnail);
  connect(list_, &CLibraryListview::FilesChanged, left_, &CLibraryListview_Left::RecountAll);
  connect(list_, &CLibraryListview::RefreshRequested, this, &CViewLibrary::Refresh);
  connect(list_, &CLibraryListview::SwitchToCinema, this, &CViewLibrary::SwitchToCinema);
  // Comes after the connections, because the first listing is made by the CategoryChosen signal
  // sent from here.
  left_->Start();

  follow_.setSingleShot(true);
  follow_.setInterval(kFollowDelayMs);
  connect(&follow_, &QTimer::timeout, this, &CViewLibrary::FollowChanges);
  // Each notification restarts the single-shot timer, so a burst causes one update. Changes at 0,
  // 100 and 300 ms lead to a single pass at about 700 ms.
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { follow_.start(); });
  WatchFolders();
}

// The watcher does not look into sub-folders by itself, so each one is added separately. Run again
// after every change to pick up new folders and drop vanished ones.
void CViewLibrary::WatchFolders() {
  // The library folder and its sub-folders as the list walks them (hidden ones left out).
  QStringList folders{QString::fromStdString(directory_.string())};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           directory_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Direct children of the library have depth 0, so folders at depths 0 to 7 are watched, eight
    // levels in all.
    if (!it->is_directory(ec) || it->is_symlink(ec) || name.empty() || name[0] == '.' ||
        it.depth() >= 8) {
      // Skipping a folder does not stop the walk from entering it; this does.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    folders.push_back(QString::fromStdString(it->path().string()));
  }
  // Only the differences are passed on, so folders that remain keep their watch undisturbed.
  const QStringList watched = watcher_->directories();
  QStringList gone;
  for (const QString& f : watched) {
    if (!folders.contains(f)) gone.push_back(f);
  }
  if (!gone.isEmpty()) watcher_->removePaths(gone);
  QStringList added;
  for (const QString& f : folders) {
    if (!watched.contains(f)) added.push_back(f);
  }
  if (!added.isEmpty()) watcher_->addPaths(added);
}

void CViewLibrary::FollowChanges() {
  // Done before the listing, so that files arriving in a new sub-folder afterwards trigger another
  // pass.
  WatchFolders();
  left_->RecountAll();
  // Relisting can give a file another row number, so the selection is remembered by name.
  std::vector<std::string> selected;
  for (int row : list_->SelectedRows()) selected.push_back(list_->Name(row));
  list_->ShowCategory(list_->Category());
  for (int r = 0; r < list_->Model()->Count(); ++r) {
    if (std::find(selected.begin(), selected.end(), list_->Name(r)) != selected.end())
      list_->selectionModel()->select(list_->Model()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Null until SetCinema has been called.
  if (surface_ != nullptr) surface_->RebuildImageList();
}

void CViewLibrary::SetCinema(CCinema_left* playlist, PlayerSurface* surface) {
  surface_ = surface;
  list_->SetCinema(playlist, surface);
}

void CViewLibrary::Refresh() {
  // settings_ is a reference, so this sees values changed since construction.
  const CLibraryListview::Columns shown = ColumnsOf(settings_);
  if (!(shown == list_->ColumnsShown())) list_->SetColumnsShown(shown);
  left_->RecountAll();
  list_->ListCategory(list_->Category());
  if (surface_ != nullptr) surface_->RebuildImageList();
  left_->SetThumbnail(QString());
}

void CViewLibrary::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // A quarter for the tree, three quarters for the list.
  const int w = event->size().width();
  // A width of 800 gives 200 and 600. At 300 the quarter would be 75, so the minimum applies: 100
  // and 200.
  const int left = std::max(w / 4, kLeftMinimumWidth);
  setSizes({left, std::max(w - left, 0)});
}

}  // namespace mirelune
