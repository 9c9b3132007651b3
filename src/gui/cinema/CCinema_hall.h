// The player surface of the Cinema tab: black, it hosts the video window and draws still images
// of the library (centred, with zoom and fit). Playing, stopping and image mode start here.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>
#include <QWidget>

#include "core/media/ImageView.h"
#include "gui/cinema/PlayerSurface.h"

class QMenu;
class QWindow;

namespace mirelune {

class AudioPlayer;
class VideoPlayer;

class CCinema_hall : public QWidget, public PlayerSurface {
  Q_OBJECT

 public:
  explicit CCinema_hall(std::string libraryDirectory, QWidget* parent = nullptr);
  ~CCinema_hall() override;

  // The players live with the Cinema view; detach (nulls) before they go.
  void AttachPlayers(AudioPlayer* audio, VideoPlayer* video);
  // The native window the video player draws into.
  int64_t VideoWindowId() const;
  QWidget* VideoContainer() const { return videoContainer_; }

  // Leaves image mode alone: a picture stays on screen while music plays.
  void PlayAudio(const std::string& path, int index) override;
  void PlayVideo(const std::string& path, int index) override;
  void StopAll() override;
  void ClosePlayers() override;
  int PlayingRow() const override;
  std::string PlayingPath() const override;
  void SetPlayingRow(int row) override;
  // Shows file `name` of the image folder (the library's until ShowImageFile names another);
  // false (after a warning) when it cannot be read.
  bool ShowImage(const std::string& name) override;
  bool ShowImageFile(const std::string& path) override;
  // The library's images again, for previous/next.
  void RebuildImageList() override;
  void LeaveImageMode();
  // The image commands of the toolbar and the right-click menu.
  void ImageCommand(int command);
  // Puts the video window where the video player wants it (hidden when no video is open).
  void LayoutVideo();

  const ImageView& Image() const { return image_; }
  ImageView& Image() { return image_; }
  // The right-click menu; null outside image mode. The caller owns it.
  QMenu* CreateContextMenu();

 Q_SIGNALS:
  void ImageToolbarVisible(bool visible);
  // A double click on the picture area (the video included): full screen.
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string libraryDirectory_;
  std::string imageDirectory_;  // where the image shown and its previous/next are
  AudioPlayer* audio_ = nullptr;
  VideoPlayer* video_ = nullptr;
  QWindow* videoWindow_;
  QWidget* videoContainer_;
  ImageView image_;
  QImage picture_;
};

}  // namespace mirelune
