// The still-image side of the player surface: image mode, the current library image, its zoom in
// tenths and display size, and the list of library images for previous/next. No pixels here: the
// surface decodes and draws; this decides sizes and which image comes next.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/media/Transport.h"

namespace mirelune {

class ImageView {
 public:
  // Enters image mode for library file `name` with no picture yet (zoom 10).
  void Enter(const std::string& name);
  // The picture was decoded: natural size in pixels. Opens fitted when the surface is narrower
  // or lower than the picture, else at natural size.
  void SetPicture(int naturalWidth, int naturalHeight, int surfaceWidth, int surfaceHeight);
  // Leaves image mode (the picture is dropped).
  void Leave();

  void ZoomIn();      // +2, no upper bound
  void ZoomOut();     // -2, not below 0
  void ActualSize();  // 10
  void FitToWindow(int surfaceWidth, int surfaceHeight);

  bool InImageMode() const { return imageMode_; }
  bool HasPicture() const { return hasPicture_; }
  const std::string& CurrentName() const { return name_; }
  int Zoom() const { return zoom_; }
  int NaturalWidth() const { return naturalWidth_; }
  int NaturalHeight() const { return naturalHeight_; }
  // Natural size times zoom / 10 (integer division).
  int DisplayWidth() const { return Scaled(naturalWidth_); }
  int DisplayHeight() const { return Scaled(naturalHeight_); }
  // Centred; negative when the picture is larger than the surface (cropped evenly).
  Rect Placement(int surfaceWidth, int surfaceHeight) const;

  // The image file names of the library directory (not recursive, directory order).
  void RebuildImageList(const std::string& libraryDirectory);
  const std::vector<std::string>& ImageList() const { return list_; }
  void SetImageList(std::vector<std::string> list) { list_ = std::move(list); }
  // The name to show for previous/next; nullopt on an empty list.
  std::optional<std::string> PreviousName() const;
  std::optional<std::string> NextName() const;

 private:
  int Scaled(int natural) const;

  bool imageMode_ = false;
  bool hasPicture_ = false;
  std::string name_;
  int zoom_ = 10;
  int naturalWidth_ = 0;
  int naturalHeight_ = 0;
  std::vector<std::string> list_;
};

}  // namespace mirelune
