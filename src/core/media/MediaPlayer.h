// A player of one file at a time over libmpv: open by name, length and position in ms, play from
// a position, pause, stop, seek, close. libmpv runs on its own threads; its wake-ups are posted
// to the window thread's EventLoop, where its events are drained and the state below is cached,
// so nothing here ever waits for libmpv on the window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "core/media/Transport.h"

struct mpv_handle;
struct mpv_event;

namespace mirelune {

class EventLoop;
class MessageTarget;
class PlayerBarView;

struct PlayerOptions {
  // libmpv options set before the player starts, e.g. {"vo","null"}, {"ao","null"}. The
  // defaults fit the desktop: audio falls back to a null output when there is no sound card.
  std::map<std::string, std::string> mpv;
  // Native window the video is drawn into (video player only); -1 for none.
  int64_t windowId = -1;
};

class MediaPlayer {
 public:
  enum Kind { kAudio = 1, kVideo = 2 };  // the kind sent in WM_PLAYER_ADVANCE

  // `notify` receives WM_PLAYER_ADVANCE; `bar` shows time and position. Both may be null.
  MediaPlayer(Kind kind, EventLoop& loop, MessageTarget* notify, PlayerBarView* bar,
              PlayerOptions options);
  // Destroy on the window thread, before the loop and the video window; does not wait for
  // playback to wind down beyond libmpv's own shutdown.
  virtual ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  Kind GetKind() const { return kind_; }
  // True once the file is loaded and until Close; a file libmpv cannot open never gets here.
  bool IsOpen() const { return open_; }
  // True from Open until the file is loaded (then IsOpen) or found unplayable (then closed).
  bool IsLoading() const { return loading_; }
  uint32_t Length() const { return length_; }
  // The current position: the end itself once playback has reached the end.
  uint32_t Position() const;
  int PlaylistIndex() const { return index_; }
  const std::string& FileName() const { return path_; }
  bool Paused() const { return paused_; }
  // What the open file's tags call it (libmpv's media title: the file name when there is no
  // title tag) and its artist; empty while nothing is open or until known.
  std::string Title() const { return open_ ? title_ : std::string(); }
  std::string Artist() const { return open_ ? artist_ : std::string(); }

  // Closes whatever is open, then starts loading `path` and plays it from the start when loaded.
  // The new file replaces the old one inside libmpv (no stop in between), so the outputs stay up.
  // A file that cannot be opened leaves the player closed, silently. Returns false when loading
  // could not even start (no such regular file, or no libmpv); IsOpen turns true later, from the
  // event loop, once libmpv has loaded the file and knows its length.
  bool Open(const std::string& path, int playlistIndex);
  virtual void Close();

  // Transport; each does nothing unless the player is open.
  void Play();
  void Pause();
  void Stop();
  void Rewind();
  void Forward();
  void MoveToStart();
  void MoveToEnd();
  void Previous();
  void Next();
  void SeekTo(uint32_t milliseconds);
  // libmpv's own volume (0-100) and mute; kept from file to file.
  void SetVolume(int percent);
  void SetMute(bool mute);
  // What libmpv holds now (-1 / false without libmpv).
  int VolumePercent() const;
  bool Muted() const;
  // Every 100 ms: updates the display and, at the end, asks for the next playlist row.
  void Poll();

  // Called on the window thread whenever IsOpen, the length, the video size or the video zoom
  // changes, so the player bar can refresh its enabling and the surface its layout. It runs from
  // the event loop (the file got loaded, its length or picture size became known) and also
  // straight from Close and Zoom (and so from Open, which closes first). Not on a failed load.
  void SetStateListener(std::function<void()> listener) { listener_ = std::move(listener); }
  // Called on the window thread when a file cannot be played: it is not a file, or libmpv could
  // not load it (then from the event loop). `why` is a short text for the user.
  using FailureListener =
      std::function<void(const std::string& path, int playlistIndex, const std::string& why)>;
  void SetFailureListener(FailureListener listener) { failureListener_ = std::move(listener); }
  // Called on the window thread when the user asks the video for full screen or back: a double
  // click on the picture, or the on-screen controller's button.
  void SetFullScreenListener(std::function<void()> listener) {
    fullScreenListener_ = std::move(listener);
  }
  // The playlist row the open file stands for moved (a row above it was removed).
  void SetPlaylistIndex(int index) { index_ = index; }

 protected:
  virtual void OnLoaded() {}
  void PlayFrom(uint32_t milliseconds);
  void SendAdvance(int direction);
  void UpdateDisplay(uint32_t position, uint32_t length);
  void Notify();
  mpv_handle* Handle() const { return mpv_; }
  // True while Open closes the old file for the new one (libmpv is not told to stop).
  bool Replacing() const { return replacing_; }
  int videoWidth_ = 0;
  int videoHeight_ = 0;

 private:
  struct Wake;  // shared with libmpv's wake-up callback
  static void OnMpvWakeup(void* context);

  void DrainEvents();
  void RequestFullScreen();
  bool HandleEvent(const mpv_event& event);  // true when the state listener is due
  bool HandlePropertyChange(const mpv_event& event);
  void OnLoadReply(const mpv_event& event);
  void OnFileLoaded();
  void OnEndFile(const mpv_event& event);
  bool BecomeOpen(double durationSeconds);
  void FailLoad(const char* why);
  void ResetRecord();
  bool GuardingSeek() const;
  int Command(std::initializer_list<const char*> args, uint64_t tag = 0);
  bool Seek(uint32_t milliseconds);
  void SetPause(bool pause);
  uint64_t Tag(int kind) const;

  Kind kind_;
  EventLoop& loop_;
  MessageTarget* notify_;
  PlayerBarView* bar_;
  mpv_handle* mpv_ = nullptr;
  std::shared_ptr<Wake> wake_;
  std::function<void()> listener_;
  FailureListener failureListener_;
  std::function<void()> fullScreenListener_;
  bool fullScreenSeen_ = false;
  std::string path_;
  int index_ = -1;
  bool open_ = false;
  bool loading_ = false;
  bool paused_ = false;
  bool atEnd_ = false;
  bool draining_ = false;
  bool outputKept_ = false;  // the video output stays up from the first video on
  bool replacing_ = false;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  std::string title_;
  std::string artist_;
  uint64_t loadSerial_ = 0;
  // libmpv's playlist entries: the one our last load created, and what its events said so far.
  int64_t expectedEntry_ = -1;
  int64_t startedEntry_ = -1;
  int64_t loadedEntry_ = -1;
  int64_t endedEntry_ = -1;
  bool fileLoaded_ = false;  // the expected entry is loaded: its position and end are ours
  // After a seek the cached position is the target until libmpv has carried the seek out.
  bool seekGuard_ = false;
  int seeksInFlight_ = 0;
  // libmpv may pause by itself at the end while a seek is queued; a playing seek undoes that.
  bool resumeAfterSeek_ = false;
  std::chrono::steady_clock::time_point seekGuardUntil_;
};

class AudioPlayer : public MediaPlayer {
 public:
  AudioPlayer(EventLoop& loop, MessageTarget* notify, PlayerBarView* bar, PlayerOptions options)
      : MediaPlayer(kAudio, loop, notify, bar, std::move(options)) {}
  // Stops and seeks to 0 first, then closes.
  void Close() override;
};

class VideoPlayer : public MediaPlayer {
 public:
  VideoPlayer(EventLoop& loop, MessageTarget* notify, PlayerBarView* bar, PlayerOptions options)
      : MediaPlayer(kVideo, loop, notify, bar, std::move(options)) {}

  void Close() override;
  // +1 or -1 zooms by 0.2 of the native size from the size shown (fitted or not); 0 shows the
  // actual size, and again 0 at the actual size fits the video to the window again.
  void Zoom(int step);
  // Each file starts fitted to the window, scaled up or down with its shape kept.
  bool Fitted() const { return fit_; }
  // The factor of the zoom steps (1.0 while fitted and until zoomed).
  float ZoomFactor() const { return zoom_; }
  int NativeWidth() const { return nativeWidth_; }
  int NativeHeight() const { return nativeHeight_; }
  // Where the video window goes in a surface of the given size.
  Rect Layout(int surfaceWidth, int surfaceHeight);
  // The video fitted to a surface of that size whatever the zoom (full screen).
  Rect FitLayout(int surfaceWidth, int surfaceHeight) const;

 protected:
  void OnLoaded() override;

 private:
  bool fit_ = true;
  float fitFactor_ = 0.0f;  // of the last fitted layout
  float zoom_ = 1.0f;
  int nativeWidth_ = 0;
  int nativeHeight_ = 0;
};

}  // namespace mirelune
