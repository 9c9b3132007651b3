#include "gui/cinema/CViewCinema.h"

#include <filesystem>

#include <QResizeEvent>
#include <QTimer>

#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CCinema_right.h"
#include "gui/shell/CommandIds.h"

namespace mirelune {

CViewCinema::CViewCinema(EventLoop& loop, PlayerBarView* bar, std::string libraryDirectory,
                         PlayerOptions options, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      MessageTarget(loop),
      right_(new CCinema_right(std::move(libraryDirectory), this)),
      left_(new CCinema_left(this)) {
  addWidget(right_);
  addWidget(left_);
  setChildrenCollapsible(false);
  setStretchFactor(0, 3);
  setStretchFactor(1, 1);

  PlayerOptions audioOptions = options;
  audioOptions.windowId = -1;
  PlayerOptions videoOptions = std::move(options);
  videoOptions.windowId = Hall()->VideoWindowId();
  audio_ = std::make_unique<AudioPlayer>(loop, this, bar, std::move(audioOptions));
  video_ = std::make_unique<VideoPlayer>(loop, this, bar, std::move(videoOptions));
  Hall()->AttachPlayers(audio_.get(), video_.get());

  // Player state changes come from the engine loop; the layout and the bar follow them.
  auto changed = [this] {
    Hall()->LayoutVideo();
    left_->List()->viewport()->update();  // the playing row's mark
    Q_EMIT PlayersChanged();
  };
  audio_->SetStateListener(changed);
  video_->SetStateListener(changed);
  // A double click on the video itself, or the on-screen controller's button, as on the surface.
  video_->SetFullScreenListener([this] { Q_EMIT Hall()->DoubleClicked(); });

  // A file that cannot be played is named in the status bar and in its row's tip, and playing
  // through the list goes on with the next row instead of stopping there.
  auto failed = [this](MediaPlayer::Kind kind) {
    return [this, kind](const std::string& path, int index, const std::string& why) {
      left_->List()->SetProblem(path, why);
      const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
      Q_EMIT Problem(QStringLiteral("Cannot play %1: %2").arg(name, QString::fromStdString(why)));
      if (index < 0) return;
      // Once the call that failed has unwound, and only when nothing else was started since.
      QTimer::singleShot(0, this, [this, kind, index] {
        if (!HasPlayers() || audio_->IsOpen() || audio_->IsLoading() || video_->IsOpen() ||
            video_->IsLoading())
          return;
        Advance(kind, 0, index);
      });
    };
  };
  audio_->SetFailureListener(failed(MediaPlayer::kAudio));
  video_->SetFailureListener(failed(MediaPlayer::kVideo));
  connect(left_, &CCinema_left::Problem, this, &CViewCinema::Problem);
}

CViewCinema::~CViewCinema() { ReleasePlayers(); }

void CViewCinema::ReleasePlayers() {
  if (!HasPlayers()) return;
  // The surface stops everything while the players still exist, then lets go of them.
  audio_->SetStateListener(nullptr);
  video_->SetStateListener(nullptr);
  audio_->SetFailureListener(nullptr);
  video_->SetFailureListener(nullptr);
  video_->SetFullScreenListener(nullptr);
  Hall()->StopAll();
  Hall()->AttachPlayers(nullptr, nullptr);
  video_.reset();
  audio_.reset();
}

CCinema_hall* CViewCinema::Hall() const { return right_->Hall(); }

void CViewCinema::SetPlaylist(PlaylistRows* rows) { playlist_ = rows; }

bool CViewCinema::Paused() const {
  if (!HasPlayers()) return false;
  return (audio_->IsOpen() && audio_->Paused()) || (video_->IsOpen() && video_->Paused());
}

void CViewCinema::PlayerCommand(int command) {
  if (!HasPlayers()) return;
  MediaPlayer* players[] = {audio_.get(), video_.get()};
  switch (command) {
    case cmd::kPlay:
      for (MediaPlayer* p : players) p->Play();
      break;
    case cmd::kPause:
      for (MediaPlayer* p : players) p->Pause();
      break;
    case cmd::kStop:
      for (MediaPlayer* p : players) p->Stop();
      break;
    case cmd::kRewind:
      for (MediaPlayer* p : players) p->Rewind();
      break;
    case cmd::kForward:
      for (MediaPlayer* p : players) p->Forward();
      break;
    case cmd::kMoveToStart:
      for (MediaPlayer* p : players) p->MoveToStart();
      break;
    case cmd::kMoveToEnd:
      for (MediaPlayer* p : players) p->MoveToEnd();
      break;
    case cmd::kLastOne:
    case cmd::kNextOne: {
      // Only the players open now: the advance of the first may open the other one.
      const bool open[] = {audio_->IsOpen(), video_->IsOpen()};
      for (int i = 0; i < 2; ++i) {
        if (!open[i]) continue;
        if (command == cmd::kLastOne) {
          players[i]->Previous();
        } else {
          players[i]->Next();
        }
      }
      break;
    }
    case cmd::kVideoZoomIn:
      video_->Zoom(+1);
      Hall()->LayoutVideo();
      break;
    case cmd::kVideoZoomOut:
      video_->Zoom(-1);
      Hall()->LayoutVideo();
      break;
    case cmd::kVideoActualSize:
      video_->Zoom(0);
      Hall()->LayoutVideo();
      break;
    default:
      break;
  }
}

void CViewCinema::SeekTo(uint32_t milliseconds) {
  if (!HasPlayers()) return;
  audio_->SeekTo(milliseconds);
  video_->SeekTo(milliseconds);
}

void CViewCinema::Poll() {
  if (!HasPlayers()) return;
  audio_->Poll();
  video_->Poll();
}

intptr_t CViewCinema::OnMessage(Message& m) {
  if (m.id != MessageId::WM_PLAYER_ADVANCE || !HasPlayers()) return 0;
  const std::array<int, 3>* advance = m.Triple();
  if (advance == nullptr) return 0;
  // Copied first: the record is the sender's.
  const std::array<int, 3> a = *advance;
  Advance(a[kAdvanceKind], a[kAdvanceDirection], a[kAdvanceIndex]);
  return 0;
}

void CViewCinema::Advance(int kind, int direction, int index) {
  const int row = direction == 0 ? index + 1 : direction == 1 ? index - 1 : index;
  const int rows = playlist_ != nullptr ? playlist_->RowCount() : 0;
  if (row < 0 || row >= rows) {
    if (kind == MediaPlayer::kAudio) audio_->Close();
    if (kind == MediaPlayer::kVideo) Hall()->StopAll();
    return;
  }
  MediaKind rowKind = kMediaNone;
  std::string path;
  if (!playlist_->Row(row, rowKind, path)) return;
  playlist_->SelectRow(row);
  if (rowKind == kMediaAudio) {
    if (kind == MediaPlayer::kVideo) Hall()->StopAll();
    Hall()->PlayAudio(path, row);
  } else if (rowKind == kMediaVideo) {
    if (kind == MediaPlayer::kAudio) audio_->Close();
    Hall()->PlayVideo(path, row);
  }
}

void CViewCinema::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  // Three quarters for the player area, a quarter for the playlist.
  const int w = event->size().width();
  setSizes({w * 3 / 4, w / 4});
}

}  // namespace mirelune
