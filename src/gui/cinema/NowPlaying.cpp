/*
 * Polls the players on a timer and mirrors the open track in the window title, the tray tip and a
 * status bar label. Each round compares a fresh snapshot with the one last shown: a difference in
 * track, pause, title, artist or length redraws and emits Changed, while a position that does not
 * fit the elapsed time emits Seeked. The last position and the time it was read belong together
 * and are updated as a pair.
 */
#include "gui/cinema/NowPlaying.h"

#include <chrono>
#include <cstdlib>

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

#include "core/media/Transport.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/shell/CMainFrame.h"
#include "gui/cinema/CViewCinema.h"

namespace mirelune {

namespace {

const QString kProgram = QStringLiteral("Mirelune");
// A position further than this from where playing on would have taken it was a seek.
constexpr int64_t kSeekToleranceMs = 1500;
// Counts the "Playing: " or "Paused: " prefix and the ellipsis.
constexpr int kLabelMaxChars = 80;

// The steady clock is not moved by changes to the system time, which would otherwise look like
// seeks.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QString TrackState::Caption() const {
  if (artist.isEmpty()) return title;
  return title + QStringLiteral(" \u2014 ") + artist;
}

NowPlaying::NowPlaying(CMainFrame& frame, QObject* parent)
    : QObject(parent), frame_(frame), label_(new QLabel(frame.statusBar())) {
  label_->setObjectName(QStringLiteral("NowPlaying"));
  label_->setTextFormat(Qt::PlainText);
  // Left of the keyboard indicators; errors and hints keep the rest of the bar.
  frame.statusBar()->insertPermanentWidget(0, label_);
  label_->hide();
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &NowPlaying::Refresh);
  timer_.start();
}

// Video wins if both players are open. Without a view, players or an open file the result is a
// default TrackState.
TrackState NowPlaying::Current() const {
  TrackState s;
  CViewCinema* cinema = frame_.CinemaView();
  if (cinema == nullptr || !cinema->HasPlayers()) return s;
  MediaPlayer* player = cinema->Video().IsOpen()   ? static_cast<MediaPlayer*>(&cinema->Video())
                        : cinema->Audio().IsOpen() ? static_cast<MediaPlayer*>(&cinema->Audio())
                                                   : nullptr;
  if (player == nullptr) return s;
  s.open = true;
  s.paused = player->Paused();
  s.path = QString::fromStdString(player->FileName());
  s.title = QString::fromStdString(player->Title());
  if (s.title.isEmpty()) s.title = QFileInfo(s.path).fileName();
  s.artist = QString::fromStdString(player->Artist());
  s.lengthMs = player->Length();
  s.positionMs = player->Position();
  s.row = player->PlaylistIndex();
  return s;
}

// Moves the baseline to a seek the caller already knows of. After a jump from 10000 to 60000, the
// next Refresh expects about 60000 and does not report it again.
void NowPlaying::NoteSeek(uint32_t positionMs) {
  shown_.positionMs = positionMs;
  lastLookMs_ = NowMs();
}

void NowPlaying::Refresh() {
  const TrackState now = Current();
  const int64_t at = NowMs();
  if (now.open && now.SameTrack(shown_)) {
    // Playing from 10000 with 500 ms gone, 10500 is expected: a reading of 10600 passes, 60000 is
    // a seek. While paused the expected position stays at 10000.
    const int64_t expected =
        static_cast<int64_t>(shown_.positionMs) + (shown_.paused ? 0 : at - lastLookMs_);
    if (std::llabs(static_cast<int64_t>(now.positionMs) - expected) > kSeekToleranceMs)
      Q_EMIT Seeked(now.positionMs);
  }
  lastLookMs_ = at;
  // Position is left out on purpose, or every tick of a playing track would redraw and emit
  // Changed.
  const bool changed = !now.SameTrack(shown_) || now.paused != shown_.paused ||
                       now.title != shown_.title || now.artist != shown_.artist ||
                       now.lengthMs != shown_.lengthMs;
  if (!changed) {
    shown_.positionMs = now.positionMs;
    return;
  }
  Show(now);
  // Stored before the signal, so a slot that calls Refresh again finds no change and does not
  // loop.
  shown_ = now;
  Q_EMIT Changed();
}

void NowPlaying::Show(const TrackState& state) {
  if (!state.open) {
    frame_.setWindowTitle(kProgram);
    frame_.Tray().SetToolTip(kProgram);
    label_->clear();
    label_->hide();
    return;
  }
  const QString caption = state.Caption();
  frame_.setWindowTitle(caption + QStringLiteral(" - ") + kProgram);
  frame_.Tray().SetToolTip(kProgram + QLatin1Char('\n') + caption);
  const QString text =
      (state.paused ? QStringLiteral("Paused: ") : QStringLiteral("Playing: ")) + caption;
  // A longer text is cut to 79 characters plus the ellipsis, 80 in all.
  label_->setText(text.size() > kLabelMaxChars ? text.left(kLabelMaxChars - 1) + QChar(0x2026)
                                               : text);
  label_->setToolTip(state.path);
  label_->show();
  // The playlist row gets the length once the player knows it.
  if (state.lengthMs > 0 && frame_.CinemaView() != nullptr) {
    // A length that becomes known later counts as a change in Refresh, which brings control back
    // here. Rows may have moved since playing began, so the path must match before the length is
    // written.
    CCinemaListview* list = frame_.CinemaView()->Left()->List();
    if (state.row >= 0 && QString::fromStdString(list->ItemPath(state.row)) == state.path)
      list->SetItemLength(state.row, FormatTime(state.lengthMs));
  }
}

}  // namespace mirelune
