/*
 * Starts and stops playback through two attached players and paints still images on a black
 * widget. The play calls hand a path and a row to a player; LayoutVideo then decides whether the
 * native video child is shown, and where. Image mode is held by image_ (name, list, zoom) together
 * with picture_ (the pixels): ShowImage sets both and LeaveImageMode clears both. Until
 * AttachPlayers has run, the play calls open nothing, but images work.
 */
#include "gui/cinema/CCinema_hall.h"

#include <filesystem>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QWindow>

#include "core/media/MediaPlayer.h"
#include "gui/dialogs/UserMessage.h"
#include "gui/shell/CommandIds.h"

namespace mirelune {

// libraryDirectory_ is declared before imageDirectory_, so it is already filled when it is copied
// here. The parameter itself has been moved from by then.
CCinema_hall::CCinema_hall(std::string libraryDirectory, QWidget* parent)
    : QWidget(parent),
      libraryDirectory_(std::move(libraryDirectory)),
      imageDirectory_(libraryDirectory_),
      videoWindow_(new QWindow) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMinimumSize(1, 1);
  // The video is drawn by the player into a native window of its own; the container keeps it
  // a child of the surface.
  videoContainer_ = QWidget::createWindowContainer(videoWindow_, this);
  videoContainer_->setObjectName(QStringLiteral("VideoWindow"));
  videoContainer_->setFocusPolicy(Qt::NoFocus);
  // Hidden until LayoutVideo finds an open video. The container owns videoWindow_, so nothing here
  // deletes it.
  videoContainer_->hide();
  // The video's native window gets the mouse itself; its double clicks count as ours.
  videoWindow_->installEventFilter(this);
}

void CCinema_hall::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  Q_EMIT DoubleClicked();
}

// Only listens: the base class result lets the event go on to the video window.
bool CCinema_hall::eventFilter(QObject* watched, QEvent* event) {
  if (watched == videoWindow_ && event->type() == QEvent::MouseButtonDblClick)
    Q_EMIT DoubleClicked();
  return QWidget::eventFilter(watched, event);
}

// Closes the players through audio_ and video_, so these must still be alive or have been set to
// null.
CCinema_hall::~CCinema_hall() { StopAll(); }

void CCinema_hall::AttachPlayers(AudioPlayer* audio, VideoPlayer* video) {
  audio_ = audio;
  video_ = video;
}

// winId() creates the native window if there is none yet, so the id can be had before a video was
// ever shown.
int64_t CCinema_hall::VideoWindowId() const { return static_cast<int64_t>(videoWindow_->winId()); }

void CCinema_hall::PlayAudio(const std::string& path, int index) {
  if (audio_) audio_->Open(path, index);
}

// Image mode ends first, so no picture stays behind the video. LayoutVideo follows Open because it
// reads IsOpen(); while the player is not open yet the container stays hidden until a later
// LayoutVideo.
void CCinema_hall::PlayVideo(const std::string& path, int index) {
  LeaveImageMode();
  if (video_) video_->Open(path, index);
  LayoutVideo();
}

void CCinema_hall::StopAll() {
  LeaveImageMode();
  ClosePlayers();
}

// LayoutVideo runs after the closing, so that it sees the video player's new state. Image mode is
// left as it is.
void CCinema_hall::ClosePlayers() {
  if (audio_) audio_->Close();
  if (video_) video_->Close();
  LayoutVideo();
}

// A player that is still loading counts as playing. Audio is asked first, so its row wins when
// both are active; PlayingPath keeps the same order so that row and path belong to the same
// player.
int CCinema_hall::PlayingRow() const {
  for (const MediaPlayer* player : {static_cast<const MediaPlayer*>(audio_),
                                    static_cast<const MediaPlayer*>(video_)}) {
    if (player != nullptr && (player->IsOpen() || player->IsLoading()))
      return player->PlaylistIndex();
  }
  return -1;
}

std::string CCinema_hall::PlayingPath() const {
  for (const MediaPlayer* player :
       {static_cast<const MediaPlayer*>(audio_), static_cast<const MediaPlayer*>(video_)}) {
    if (player != nullptr && (player->IsOpen() || player->IsLoading())) return player->FileName();
  }
  return {};
}

// Only an active player gets the new row; an idle one keeps the index it had.
void CCinema_hall::SetPlayingRow(int row) {
  for (MediaPlayer* player :
       {static_cast<MediaPlayer*>(audio_), static_cast<MediaPlayer*>(video_)}) {
    if (player != nullptr && (player->IsOpen() || player->IsLoading()))
      player->SetPlaylistIndex(row);
  }
}

// Closes the video but not the audio. Image mode is entered before the file is read, so after a
// failed read the surface is still in image mode, with no picture.
bool CCinema_hall::ShowImage(const std::string& name) {
  Q_EMIT ImageToolbarVisible(true);
  std::string path = imageDirectory_;
  // The folder "/lib" and the folder "/lib/" both give "/lib/a.png".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  if (video_) video_->Close();
  LayoutVideo();
  image_.Enter(name);
  picture_ = QImage();

  QImage loaded(QString::fromStdString(path));
  if (loaded.isNull()) {
    ShowUserMessage(this,
                    QStringLiteral("%1\nMirelune cannot read this file.\nThis is not a valid "
                                   "image file, or its format is not currently supported.")
                        .arg(QString::fromStdString(path)));
    // The former picture is already dropped, so this repaint leaves the surface black.
    update();
    return false;
  }
  picture_ = std::move(loaded);
  image_.SetPicture(picture_.width(), picture_.height(), width(), height());
  update();
  return true;
}

// For "/pics/trip/a.png" the folder becomes "/pics/trip" and the name "a.png". The folder must be
// set first: ShowImage builds its path from it, and previous/next walk the list made from it.
bool CCinema_hall::ShowImageFile(const std::string& path) {
  const std::filesystem::path file(path);
  imageDirectory_ = file.parent_path().string();
  image_.RebuildImageList(imageDirectory_);
  return ShowImage(file.filename().string());
}

void CCinema_hall::RebuildImageList() {
  imageDirectory_ = libraryDirectory_;
  image_.RebuildImageList(imageDirectory_);
}

// The toolbar signal is sent only when image mode was on, so the repeated calls from PlayVideo and
// StopAll do not send it again.
void CCinema_hall::LeaveImageMode() {
  if (image_.InImageMode()) {
    picture_ = QImage();
    Q_EMIT ImageToolbarVisible(false);
  }
  image_.Leave();
  update();
}

// Zoom and fit commands fall through to the repaint at the end. Previous and next return early
// because ShowImage repaints itself; with no neighbouring name the picture stays.
void CCinema_hall::ImageCommand(int command) {
  switch (command) {
    case cmd::kImageZoomIn:
      image_.ZoomIn();
      break;
    case cmd::kImageZoomOut:
      image_.ZoomOut();
      break;
    case cmd::kImageActualSize:
      image_.ActualSize();
      break;
    case cmd::kImageFitWindow:
      // Fitting needs the picture's size.
      if (image_.HasPicture()) image_.FitToWindow(width(), height());
      break;
    case cmd::kImagePrevious:
      if (auto name = image_.PreviousName()) ShowImage(*name);
      return;
    case cmd::kImageNext:
      if (auto name = image_.NextName()) ShowImage(*name);
      return;
    default:
      return;
  }
  update();
}

void CCinema_hall::LayoutVideo() {
  if (video_ == nullptr || !video_->IsOpen()) {
    videoContainer_->hide();
    return;
  }
  // Full screen is for watching: the picture fills the screen whatever the zoom.
  const Rect r = window()->isFullScreen() ? video_->FitLayout(width(), height())
                                          : video_->Layout(width(), height());
  // A layout without area hides the container instead of giving the native window an empty size.
  if (r.width <= 0 || r.height <= 0) {
    videoContainer_->hide();
    return;
  }
  videoContainer_->setGeometry(r.x, r.y, r.width, r.height);
  videoContainer_->show();
}

QMenu* CCinema_hall::CreateContextMenu() {
  if (!image_.InImageMode()) return nullptr;
  auto* menu = new QMenu(this);
  const std::pair<const char*, int> items[] = {
      {"Zoom &In", cmd::kImageZoomIn},       {"Zoom &Out", cmd::kImageZoomOut},
      {"&Flt Window", cmd::kImageFitWindow}, {"&Actual Size", cmd::kImageActualSize},
      {"Pre", cmd::kImagePrevious},          {"Next", cmd::kImageNext},
  };
  for (const auto& [text, command] : items) {
    QAction* action = menu->addAction(QString::fromLatin1(text));
    action->setData(command);
    // The id is copied into the lambda, as the items array is gone when the action is triggered.
    connect(action, &QAction::triggered, this, [this, c = command] { ImageCommand(c); });
  }
  return menu;
}

void CCinema_hall::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!image_.InImageMode() || picture_.isNull()) return;
  const int w = image_.DisplayWidth();
  const int h = image_.DisplayHeight();
  if (w <= 0 || h <= 0) return;
  const Rect r = image_.Placement(width(), height());
  const QRect target(r.x, r.y, w, h);
  // Pictures with transparency are laid on the window colour, as on a page.
  if (picture_.hasAlphaChannel()) p.fillRect(target, palette().color(QPalette::Base));
  // Drawn straight from the picture: at a large zoom only the visible part is ever scaled.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture_);
}

// The video window's geometry is stored, so it has to be set anew for each size. A picture is
// placed at paint time and needs nothing here.
void CCinema_hall::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutVideo();
}

void CCinema_hall::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateContextMenu();
  if (menu == nullptr) return;
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace mirelune
