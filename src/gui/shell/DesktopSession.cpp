/*
 * Joins the main frame, the session bus service, the handover socket and dropped files in one
 * controller. Items from a later start or from the bus enter through Open, drops through
 * AddDropped, and both route media to the playlist and torrents and magnet links to the Transfers
 * tab. In the other direction the bus reads the player through Snapshot and PositionUs and drives
 * it through Run, SeekTo and SetVolume. The stopped_ flag links the two sides: stop commands set
 * it, playing or closing the file clears it, and Snapshot reads it.
 */
#include "gui/shell/DesktopSession.h"

#include <cmath>
#include <string>
#include <vector>

#include <QSlider>
#include <QStatusBar>
#include <QUrl>

#include "core/common/Trace.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/shell/CMainFrame.h"
#include "gui/cinema/CPlayerBar.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/transfers/CViewTransfers.h"
#include "gui/shell/CommandIds.h"
#include "gui/shell/FileHandover.h"

namespace mirelune {

namespace {

constexpr int kMessageMs = 10000;

}  // namespace

DesktopSession::DesktopSession(CMainFrame& frame, QObject* parent)
    : QObject(parent), frame_(frame), now_(frame, this), mpris_(*this, this) {
  connect(&now_, &NowPlaying::Changed, &mpris_, &MprisService::Refresh);
  connect(&now_, &NowPlaying::Seeked, this, [this](uint32_t positionMs) {
    // Milliseconds become the bus's microseconds, 1500 to 1500000. The cast comes first because a
    // 32-bit product would overflow beyond about 71 minutes.
    mpris_.EmitSeeked(static_cast<qint64>(positionMs) * 1000);
  });
  // Stop from anywhere (player bar, tray, keys, bus) is told apart from a pause.
  auto noteCommand = [this](int command) {
    if (command == cmd::kStop) stopped_ = true;
  };
  connect(frame.PlayerBar(), &CPlayerBar::Command, this, noteCommand);
  connect(&frame, &CTRAYFrameWnd::TrayCommand, this, noteCommand);
  connect(&now_, &NowPlaying::Changed, this, [this] {
    const TrackState& shown = now_.Shown();
    // A stopped file is open and paused, so either condition failing means the stop is over.
    if (!shown.open || !shown.paused) stopped_ = false;
  });
  QWidget* cinema = frame.CinemaView();
  new MediaDropFilter(&frame, cinema, [this](const DroppedItems& items) { AddDropped(items); });
}

// now_ and mpris_ are members that also have this object as parent. They are destroyed before
// QObject deletes its children, so neither is deleted twice.
DesktopSession::~DesktopSession() = default;

bool DesktopSession::ListenForHandover(const QString& socketPath) {
  // The server is created and connected once, so a repeated call does not make Open run twice for
  // one handover.
  if (handover_ == nullptr) {
    handover_ = new FileHandover(this);
    connect(handover_, &FileHandover::Received, this, &DesktopSession::Open);
  }
  return handover_->Listen(socketPath);
}

void DesktopSession::Message(const QString& text) {
  frame_.statusBar()->showMessage(text, kMessageMs);
}

int DesktopSession::AppendMedia(const QStringList& media) {
  CViewCinema* cinema = frame_.CinemaView();
  if (cinema == nullptr || media.isEmpty()) return -1;
  CCinemaListview* list = cinema->Left()->List();
  const int first = list->ItemCount();
  cinema->Left()->AddFiles(media);
  // The old row count is the index of the first new row: with 3 rows before, it is row 3. An
  // unchanged count means nothing was added.
  return list->ItemCount() > first ? first : -1;
}

void DesktopSession::OpenTorrents(const QStringList& torrents, bool showTab) {
  if (torrents.isEmpty()) return;
  CViewTransfers* transfers = frame_.TransfersView();
  if (transfers == nullptr) {
    Message(QStringLiteral("Torrents cannot be opened now: the Transfers tab is not running."));
    return;
  }
  std::vector<std::string> files;
  for (const QString& t : torrents) files.push_back(t.toStdString());
  const int opened = transfers->Jobs().OpenTorrents(files);
  if (opened < torrents.size())
    Message(QStringLiteral("%1 of %2 torrent files could not be opened.")
                .arg(torrents.size() - opened)
                .arg(torrents.size()));
  if (opened > 0 && showTab) frame_.ShowTab(CMainFrame::kTabTransfers);
}

void DesktopSession::OpenAddresses(const QStringList& addresses, bool showTab) {
  QStringList others;
  QStringList refused;
  int opened = 0;
  CViewTransfers* transfers = frame_.TransfersView();
  for (const QString& address : addresses) {
    if (!address.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive)) {
      others.push_back(address);
      continue;
    }
    // This text stands when there is no Transfers view; otherwise OpenMagnet may replace it with
    // its own reason.
    std::string error = "the Transfers tab is not running";
    if (transfers != nullptr && transfers->Jobs().OpenMagnet(address.toStdString(), &error) >= 0) {
      ++opened;
    } else {
      refused.push_back(QString::fromStdString(error));
    }
  }
  if (opened > 0 && showTab) frame_.ShowTab(CMainFrame::kTabTransfers);
  // The status bar shows one message at a time, so a refused magnet link takes precedence over an
  // unplayable address, and just the first of its kind is named.
  if (!refused.isEmpty()) {
    Message(QStringLiteral("Magnet link not opened: ") + refused.front());
  } else if (!others.isEmpty()) {
    Message(QStringLiteral("Only files on this computer can be played: ") + others.front());
  }
}

void DesktopSession::Open(const QStringList& items) {
  Trace("desktop: opening %d item(s)", static_cast<int>(items.size()));
  const DroppedItems found = ExpandDropped(items);
  CViewCinema* cinema = frame_.CinemaView();
  if (cinema != nullptr && !found.media.isEmpty()) {
    // Into the playlist in front, as from the Library.
    const int first = AppendMedia(found.media);
    if (first >= 0) cinema->Left()->List()->PlayRow(first);
    frame_.ShowTab(CMainFrame::kTabCinema);
  }
  // With media in the same batch the Transfers tab is not brought forward, so Cinema stays in
  // front.
  OpenTorrents(found.torrents, found.media.isEmpty());
  OpenAddresses(found.addresses, found.media.isEmpty());
  if (found.media.isEmpty() && found.torrents.isEmpty() && found.addresses.isEmpty() &&
      !items.isEmpty()) {
    Message(QStringLiteral("Nothing to play in ") + items.front());
  }
  Raise();
}

// Unlike Open, a drop neither starts playback nor raises the window.
void DesktopSession::AddDropped(const DroppedItems& items) {
  AppendMedia(items.media);
  OpenTorrents(items.torrents, items.media.isEmpty());
  OpenAddresses(items.addresses, items.media.isEmpty());
}

MprisPlayer::State DesktopSession::Snapshot() const {
  State s;
  const TrackState t = now_.Current();
  CViewCinema* cinema = frame_.CinemaView();
  const int rows = cinema != nullptr ? cinema->Left()->List()->ItemCount() : 0;
  if (t.open) {
    s.status = !t.paused  ? QStringLiteral("Playing")
               : stopped_ ? QStringLiteral("Stopped")
                          : QStringLiteral("Paused");
    // The row is part of the key, so the same file on another row gets a new track id. Repeated
    // snapshots of one track keep its id, and closing the file does not reset the key.
    const QString key = t.path + QLatin1Char('\n') + QString::number(t.row);
    if (key != trackKey_) {
      trackKey_ = key;
      ++trackSerial_;
    }
    s.hasTrack = true;
    s.trackId = QStringLiteral("/org/mirelune/track/") + QString::number(trackSerial_);
    s.title = t.title;
    s.artist = t.artist;
    s.url = QUrl::fromLocalFile(t.path).toString();
    s.lengthUs = static_cast<qint64>(t.lengthMs) * 1000;
    s.canPause = true;
    s.canSeek = t.lengthMs > 0;
    // Rows count from 0: with 3 rows, row 2 has no next and row 0 no previous. A negative row has
    // neither.
    s.canGoNext = t.row >= 0 && t.row + 1 < rows;
    s.canGoPrevious = t.row > 0;
  }
  s.canPlay = t.open || rows > 0;
  // The player bar's volume; without a usable one the bus sees full volume.
  if (QSlider* volume = frame_.PlayerBar()->VolumeSlider();
      volume != nullptr && volume->isEnabled() && volume->maximum() > volume->minimum()) {
    // Scales the slider to 0..1: 50 in a range of 0 to 200 gives 0.25. The check above rules out a
    // division by zero.
    s.volume = static_cast<double>(volume->value() - volume->minimum()) /
               (volume->maximum() - volume->minimum());
  }
  return s;
}

qint64 DesktopSession::PositionUs() const {
  const TrackState t = now_.Current();
  return t.open ? static_cast<qint64>(t.positionMs) * 1000 : 0;
}

void DesktopSession::Run(Command command) {
  const TrackState t = now_.Current();
  switch (command) {
    case Command::PlayPause:
      // The nested call refreshes now_ itself, hence the return instead of a break.
      Run(t.open && !t.paused ? Command::Pause : Command::Play);
      return;
    case Command::Play:
      if (t.open) {
        frame_.OnCommand(cmd::kPlay);
      } else if (CViewCinema* cinema = frame_.CinemaView()) {
        // Nothing open: the selected row, or the first.
        CCinemaListview* list = cinema->Left()->List();
        list->PlayRow(list->SelectedItem() >= 0 ? list->SelectedItem() : 0);
      }
      break;
    case Command::Pause:
      // Paused after a stop is still stopped.
      if (t.open && !t.paused) stopped_ = false;
      frame_.OnCommand(cmd::kPause);
      break;
    case Command::Stop:
      // Set before the command, so a snapshot taken once the file is paused already reads Stopped.
      stopped_ = true;
      frame_.OnCommand(cmd::kStop);
      break;
    case Command::Next:
      frame_.OnCommand(cmd::kNextOne);
      break;
    case Command::Previous:
      frame_.OnCommand(cmd::kLastOne);
      break;
  }
  now_.Refresh();
}

void DesktopSession::SeekTo(qint64 positionUs) {
  CViewCinema* cinema = frame_.CinemaView();
  if (cinema == nullptr) return;
  const auto ms = static_cast<uint32_t>(positionUs / 1000);
  // The players play on from a seek; a paused one stays paused here, as the bus expects.
  const bool paused = now_.Current().paused;
  // The paused state has to be read before this call, because the seek itself resumes playback.
  cinema->SeekTo(ms);
  if (paused) frame_.OnCommand(cmd::kPause);
  now_.NoteSeek(ms);
  mpris_.EmitSeeked(static_cast<qint64>(ms) * 1000);
}

void DesktopSession::SetVolume(double volume) {
  QSlider* slider = frame_.PlayerBar()->VolumeSlider();
  if (slider == nullptr || !slider->isEnabled() || slider->maximum() <= slider->minimum()) return;
  // Reverses the scaling in Snapshot: 0.25 in a range of 0 to 200 sets 50. QSlider limits the
  // result to its range, so 1.5 ends at the maximum.
  slider->setValue(slider->minimum() +
                   static_cast<int>(std::lround(volume * (slider->maximum() - slider->minimum()))));
}

void DesktopSession::OpenUri(const QString& uri) {
  const QUrl url(uri);
  Open({url.isLocalFile() ? url.toLocalFile() : uri});
}

void DesktopSession::Raise() {
  // The double click toggles the window, so it may be sent only while the window is hidden; sent
  // to a shown one, it would hide it.
  if (frame_.isHidden()) {
    // Back from the tray, in the state it went there from, as the tray's double click brings it.
    frame_.OnTrayNotify(TrayHost::Event::DoubleClick);
  } else if (frame_.isMinimized()) {
    // Clears just the minimised bit, so a maximised window comes back maximised.
    frame_.setWindowState(frame_.windowState() & ~Qt::WindowMinimized);
  }
  frame_.raise();
  frame_.activateWindow();
}

// Takes the same route as Close in the tray menu, so the frame's close handling applies.
void DesktopSession::Quit() { frame_.close(); }

}  // namespace mirelune
