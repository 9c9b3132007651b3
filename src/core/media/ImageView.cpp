/*
 * Works out zoom, display size and centred placement for a still image, and steps through a list
 * of image names. Enter clears the previous picture, SetPicture supplies the decoded size and
 * picks the opening zoom, and sizes are derived from that zoom on demand. Stepping only returns a
 * name; it becomes current through Enter.
 */
#include "core/media/ImageView.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "core/search/MediaKind.h"

namespace mirelune {

void ImageView::Enter(const std::string& name) {
  imageMode_ = true;
  name_ = name;
  zoom_ = 10;
  hasPicture_ = false;
  naturalWidth_ = 0;
  naturalHeight_ = 0;
}

void ImageView::SetPicture(int naturalWidth, int naturalHeight, int surfaceWidth,
                           int surfaceHeight) {
  hasPicture_ = true;
  naturalWidth_ = std::max(naturalWidth, 0);
  naturalHeight_ = std::max(naturalHeight, 0);
  zoom_ = 10;
  // The natural size must be stored by now, because FitToWindow reads it from the members.
  if (surfaceWidth < naturalWidth_ || surfaceHeight < naturalHeight_) {
    FitToWindow(surfaceWidth, surfaceHeight);
  }
}

void ImageView::Leave() {
  imageMode_ = false;
  hasPicture_ = false;
  naturalWidth_ = 0;
  naturalHeight_ = 0;
}

void ImageView::ZoomIn() {
  // The bound keeps the addition from overflowing int.
  if (zoom_ <= INT_MAX - 2) zoom_ += 2;
}

void ImageView::ZoomOut() { zoom_ = std::max(zoom_ - 2, 0); }

void ImageView::ActualSize() { zoom_ = 10; }

void ImageView::FitToWindow(int surfaceWidth, int surfaceHeight) {
  if (naturalWidth_ <= 0 || naturalHeight_ <= 0) return;
  const double byWidth = surfaceWidth * 10.0 / naturalWidth_;
  const double byHeight = surfaceHeight * 10.0 / naturalHeight_;
  // The smaller ratio wins and is cut to whole tenths: 3000x2000 on 800x600 gives 2.67 and 3.0, so
  // zoom 2 and 600x400 shown.
  zoom_ = static_cast<int>(std::clamp(std::min(byWidth, byHeight), 0.0, double{INT_MAX}));
}

int ImageView::Scaled(int natural) const {
  // Multiplied in long long, since a large zoom would overflow int before the cap applies.
  const long long scaled = static_cast<long long>(natural) * zoom_ / 10;
  return static_cast<int>(std::min<long long>(scaled, INT_MAX));
}

Rect ImageView::Placement(int surfaceWidth, int surfaceHeight) const {
  Rect r;
  r.width = DisplayWidth();
  r.height = DisplayHeight();
  r.x = (surfaceWidth - r.width) / 2;
  r.y = (surfaceHeight - r.height) / 2;
  return r;
}

void ImageView::RebuildImageList(const std::string& libraryDirectory) {
  namespace fs = std::filesystem;
  list_.clear();
  std::error_code ec;
  fs::directory_iterator it(libraryDirectory, ec);
  // A directory that cannot be opened leaves the list empty; an error on the way ends it with the
  // names found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;  // directories and the like
    std::string name = it->path().filename().string();
    if (MediaKindOf(name) == kMediaImage) list_.push_back(std::move(name));
  }
}

std::optional<std::string> ImageView::PreviousName() const {
  if (list_.empty()) return std::nullopt;
  const auto found = std::find(list_.begin(), list_.end(), name_);
  // Wraps from the first name to the last; a current name that is no longer listed also gives the
  // last.
  if (found == list_.end() || found == list_.begin()) return list_.back();
  return *(found - 1);
}

std::optional<std::string> ImageView::NextName() const {
  if (list_.empty()) return std::nullopt;
  const auto found = std::find(list_.begin(), list_.end(), name_);
  // Wraps from the last name to the first, which also serves an unlisted current name.
  if (found == list_.end() || found + 1 == list_.end()) return list_.front();
  return *(found + 1);
}

}  // namespace mirelune
