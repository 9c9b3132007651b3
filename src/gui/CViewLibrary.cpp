/*
 * Places the category tree and the file list side by side in a splitter and links them by signals.
 * A category chosen on the left is listed on the right, and file changes in the list make the tree
 * recount. Refresh reapplies the column settings, recounts, lists the current category again and
 * clears the tree's thumbnail.
 */
#include "gui/CViewLibrary.h"

#include <algorithm>

#include <QResizeEvent>

#include "core/settings/Settings.h"
#include "gui/CLibraryListview.h"
#include "gui/CLibraryListview_Left.h"
#include "gui/PlayerSurface.h"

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
      list_(new CLibraryListview(libraryDirectory, store, this)) {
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
  // Started after the connections, so a signal it emits already finds its receivers.
  left_->Start();
}

void CViewLibrary::SetCinema(CCinema_left* playlist, PlayerSurface* surface) {
  surface_ = surface;
  list_->SetCinema(playlist, surface);
}

void CViewLibrary::Refresh() {
  const CLibraryListview::Columns shown = ColumnsOf(settings_);
  if (!(shown == list_->ColumnsShown())) list_->SetColumnsShown(shown);
  left_->RecountAll();
  list_->ListCategory(list_->Category());
  // The surface is optional: its image list is rebuilt only when SetCinema supplied one.
  if (surface_ != nullptr) surface_->RebuildImageList();
  left_->SetThumbnail(QString());
}

void CViewLibrary::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // A quarter for the tree, three quarters for the list.
  const int w = event->size().width();
  // At a width of 1000 the tree gets 250 and the list 750. In a narrow window the tree's minimum
  // wins and the list takes the rest, down to 0. Each resize sets this split anew, so a divider
  // the user dragged does not keep its place.
  const int left = std::max(w / 4, kLeftMinimumWidth);
  setSizes({left, std::max(w - left, 0)});
}

}  // namespace mirelune
