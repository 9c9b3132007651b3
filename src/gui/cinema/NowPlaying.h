// What the Cinema tab plays now, from the open player: the file, its title and artist from its
// tags, length, position and whether it is paused. Shown in the window title, the status bar and
// the tray tip; the playlist row gets its length. Watched on a short timer, so every way of
// playing (playlist, player bar, a second start, the session bus) is seen alike.
#pragma once

#include <cstdint>

#include <QObject>
#include <QString>
#include <QTimer>

class QLabel;

namespace mirelune {

class CMainFrame;

struct TrackState {
  bool open = false;  // a player has a file open
  bool paused = false;
  QString path;
  QString title;  // from the tags; the file name when there are none
  QString artist;
  uint32_t lengthMs = 0;
  uint32_t positionMs = 0;
  int row = -1;  // the playlist row it was played from, -1 if none

  // "Title — Artist", or the title alone.
  QString Caption() const;
  bool SameTrack(const TrackState& o) const {
    return open == o.open && path == o.path && row == o.row;
  }
};

class NowPlaying : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 200;

  explicit NowPlaying(CMainFrame& frame, QObject* parent = nullptr);

  // The state as the players have it now.
  TrackState Current() const;
  // The state as last shown.
  const TrackState& Shown() const { return shown_; }
  // Looks at the players now (the timer does it every kRefreshMs).
  void Refresh();
  // A seek asked for by us: no Seeked for it from the next look.
  void NoteSeek(uint32_t positionMs);
  QLabel* StatusLabel() const { return label_; }

 Q_SIGNALS:
  // The track, its tags or length, or playing/paused changed.
  void Changed();
  // The position jumped (a seek from anywhere).
  void Seeked(uint32_t positionMs);

 private:
  void Show(const TrackState& state);

  CMainFrame& frame_;
  QTimer timer_;
  QLabel* label_;
  TrackState shown_;
  int64_t lastLookMs_ = 0;
};

}  // namespace mirelune
