// The Cinema tab's view: the player area and the playlist side by side. It owns the audio and
// the video player, carries out the player bar's commands on them and moves through the
// playlist when a player asks to (WM_PLAYER_ADVANCE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QSplitter>

#include "core/app/MessageTarget.h"
#include "core/media/MediaPlayer.h"
#include "gui/cinema/PlaylistRows.h"

namespace mirelune {

class CCinema_hall;
class CCinema_left;
class CCinema_right;
class EventLoop;
class PlayerBarView;

class CViewCinema : public QSplitter, public MessageTarget {
  Q_OBJECT

 public:
  // `options` are handed to both players (the video player's window is filled in here); `bar`
  // shows their time and position and may be null.
  CViewCinema(EventLoop& loop, PlayerBarView* bar, std::string libraryDirectory,
              PlayerOptions options = {}, QWidget* parent = nullptr);
  ~CViewCinema() override;

  // Both exist until ReleasePlayers.
  AudioPlayer& Audio() { return *audio_; }
  VideoPlayer& Video() { return *video_; }
  bool HasPlayers() const { return audio_ != nullptr; }
  // Stops everything and destroys both players. Call while the video window still exists: the
  // video player tears down its drawing in that window.
  void ReleasePlayers();
  CCinema_right* Right() const { return right_; }
  CCinema_left* Left() const { return left_; }
  CCinema_hall* Hall() const;

  // True while an open player is paused (the tray's "Play" plays on then).
  bool Paused() const;

  // The rows the players move through; null means none.
  void SetPlaylist(PlaylistRows* rows);

  // A command of the player bar (transport, video zoom, previous/next).
  void PlayerCommand(int command);
  // Both players (each acts only when open).
  void SeekTo(uint32_t milliseconds);
  // The timer's work: the audio player, then the video player.
  void Poll();

 Q_SIGNALS:
  // A player opened, closed or changed its length or video size.
  void PlayersChanged();
  // Something the user should know went wrong: a file that cannot be played, a playlist that
  // cannot be saved.
  void Problem(const QString& text);

 protected:
  intptr_t OnMessage(Message& m) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Advance(int kind, int direction, int index);

  CCinema_right* right_;
  CCinema_left* left_;
  std::unique_ptr<AudioPlayer> audio_;
  std::unique_ptr<VideoPlayer> video_;
  PlaylistRows* playlist_ = nullptr;  // null: no rows
};

}  // namespace mirelune
