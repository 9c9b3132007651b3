#include "core/media/MediaPlayer.h"

#include <algorithm>

#include <mpv/client.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/app/MessageTarget.h"
#include "core/app/Messages.h"
#include "core/common/StandardDescriptors.h"
#include "core/common/Trace.h"
#include "core/media/PlayerBarView.h"
#include "core/net/EventLoop.h"

namespace mirelune {

// Lives as long as the player; libmpv's callback gets a plain pointer to it and posts a drain
// that holds only a weak reference, so a drain queued for a destroyed player never runs.
struct MediaPlayer::Wake {
  EventLoop* loop = nullptr;
  MediaPlayer* player = nullptr;  // cleared by the destructor, on the window thread
  std::weak_ptr<Wake> self;
  std::atomic<bool> queued{false};
};

namespace {

// What a reply belongs to: the low byte, above it the load serial it was issued under.
enum ReplyTag : uint64_t { kTagNone = 0, kTagLoad = 1, kTagDuration = 2, kTagSeek = 3 };
// Observed properties.
enum PropertyId : uint64_t {
  kPropDuration = 1,
  kPropTimePos,
  kPropEof,
  kPropPause,
  kPropWidth,
  kPropHeight,
  kPropTitle,
  kPropMetadata,
  kPropFullScreen,
};
// What the video's own double click and the on-screen controller's full-screen button send us.
constexpr const char* kFullScreenMessage = "mirelune-full-screen";
// A load whose reply carried no entry id takes the next file libmpv starts.
constexpr int64_t kNextStartedEntry = -2;
// A seek that libmpv never confirms stops shadowing the position after this long.
constexpr std::chrono::seconds kSeekGuardLimit{2};

uint32_t Milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  const double ms = std::round(seconds * 1000.0);
  return ms >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms);
}

// The artist tag of libmpv's metadata map; tag names differ in case between formats.
std::string ArtistOf(const mpv_node& metadata) {
  if (metadata.format != MPV_FORMAT_NODE_MAP || metadata.u.list == nullptr) return {};
  const mpv_node_list* list = metadata.u.list;
  for (int i = 0; i < list->num; ++i) {
    if (list->keys[i] == nullptr || ::strcasecmp(list->keys[i], "artist") != 0) continue;
    if (list->values[i].format == MPV_FORMAT_STRING && list->values[i].u.string != nullptr)
      return list->values[i].u.string;
  }
  return {};
}

std::map<std::string, std::string> DefaultOptions(MediaPlayer::Kind kind, int64_t windowId) {
  std::map<std::string, std::string> o = {
      {"keep-open", "yes"},  // the end stays observable: eof-reached, position = length
      {"idle", "yes"},
      {"audio-fallback-to-null", "yes"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"input-cursor", "no"},
      {"osc", "no"},
      {"terminal", "no"},
      // Play the named local file and nothing else: no scripts, no web-video helper, and no
      // references out of the file (playlists, HLS, movie references), which could otherwise
      // make a downloaded file pull content from the network.
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"access-references", "no"},
  };
  if (kind == MediaPlayer::kAudio) {
    o["vid"] = "no";
  } else {
    // libmpv's own on-screen controller over the video (seek bar, pause, volume, full screen):
    // it shows while the mouse moves over the picture, so the video gets the mouse.
    o["osc"] = "yes";
    o["input-cursor"] = "yes";
    o["script-opts"] = "osc-idlescreen=no";  // nothing drawn between files
    // The GPU output with OpenGL over X11 (EGL), else plain X11. The GPU output is kept away
    // from its other contexts: where OpenGL does not work (a virtual X server, a VM, a remote
    // display) it would go on to probe the Vulkan ones, and the display-Vulkan probe of some
    // libmpv builds closes descriptor 0, which it never opened; whatever took that number (the
    // X connection, a pipe) is then closed under its owner's feet. (The DRM one would try to
    // take over the console.)
    o["vo"] = "gpu,x11";
    o["gpu-api"] = "opengl";
    o["gpu-context"] = "x11egl";
    // No video output until the first video: an idle program keeps no OpenGL driver in memory.
    // From then on one output for the player's whole life (Open turns force-window on): it
    // stays up between files and after a stop, so switching files neither rebuilds nor re-probes
    // it.
    o["force-window"] = "no";
    if (windowId >= 0) o["wid"] = std::to_string(windowId);
  }
  return o;
}

}  // namespace

MediaPlayer::MediaPlayer(Kind kind, EventLoop& loop, MessageTarget* notify, PlayerBarView* bar,
                         PlayerOptions options)
    : kind_(kind), loop_(loop), notify_(notify), bar_(bar) {
  // libmpv refuses to start unless numbers are formatted the "C" way.
  std::setlocale(LC_NUMERIC, "C");
  GuardStandardDescriptors();
  mpv_ = mpv_create();
  if (mpv_ == nullptr) {
    Trace("player: libmpv could not be created");
    return;
  }
  std::map<std::string, std::string> settings = DefaultOptions(kind, options.windowId);
  for (const auto& [name, value] : options.mpv) settings[name] = value;
  for (const auto& [name, value] : settings) {
    const int r = mpv_set_option_string(mpv_, name.c_str(), value.c_str());
    if (r < 0) {
      Trace("player: option %s=%s refused: %s", name.c_str(), value.c_str(), mpv_error_string(r));
    }
  }
  const int started = mpv_initialize(mpv_);
  GuardStandardDescriptors();  // the video output was probed during the start
  if (const int r = started; r < 0) {
    Trace("player: libmpv did not start: %s", mpv_error_string(r));
    mpv_terminate_destroy(mpv_);
    mpv_ = nullptr;
    return;
  }
  mpv_observe_property(mpv_, kPropDuration, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kPropTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kPropEof, "eof-reached", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kPropPause, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kPropTitle, "media-title", MPV_FORMAT_STRING);
  mpv_observe_property(mpv_, kPropMetadata, "metadata", MPV_FORMAT_NODE);
  if (kind == kVideo) {
    mpv_observe_property(mpv_, kPropWidth, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(mpv_, kPropHeight, "dheight", MPV_FORMAT_INT64);
    // The window is ours: libmpv's full screen (the controller's button) and a double click on
    // the picture are handed to us.
    mpv_observe_property(mpv_, kPropFullScreen, "fullscreen", MPV_FORMAT_FLAG);
    const std::string message = std::string("script-message ") + kFullScreenMessage;
    Command({"keybind", "MBTN_LEFT_DBL", message.c_str()});
  }
  if (TraceEnabled()) mpv_request_log_messages(mpv_, "warn");

  wake_ = std::make_shared<Wake>();
  wake_->loop = &loop_;
  wake_->player = this;
  wake_->self = wake_;
  mpv_set_wakeup_callback(mpv_, &MediaPlayer::OnMpvWakeup, wake_.get());
  OnMpvWakeup(wake_.get());  // for whatever was queued before the callback was in place
}

MediaPlayer::~MediaPlayer() {
  if (wake_) wake_->player = nullptr;
  if (mpv_ != nullptr) {
    mpv_set_wakeup_callback(mpv_, nullptr, nullptr);  // no callback runs after this returns
    mpv_terminate_destroy(mpv_);
  }
}

void MediaPlayer::OnMpvWakeup(void* context) {
  // On one of libmpv's threads: nothing here may call libmpv.
  auto* wake = static_cast<Wake*>(context);
  if (wake->queued.exchange(true)) return;  // a drain is already on its way
  wake->loop->Post([weak = wake->self] {
    const std::shared_ptr<Wake> w = weak.lock();
    if (!w) return;
    w->queued = false;
    if (w->player != nullptr) w->player->DrainEvents();
  });
}

void MediaPlayer::DrainEvents() {
  if (mpv_ == nullptr || draining_) return;  // a nested drain leaves the events to the outer one
  draining_ = true;
  bool due = false;
  for (;;) {
    const mpv_event* e = mpv_wait_event(mpv_, 0);
    if (e == nullptr || e->event_id == MPV_EVENT_NONE) break;
    if (HandleEvent(*e)) due = true;
  }
  draining_ = false;
  // A video output that libmpv (re)started may have probed something that closes descriptor 0
  // by mistake; put it back before anyone else can take the number.
  GuardStandardDescriptors();
  if (due) Notify();
}

uint64_t MediaPlayer::Tag(int kind) const {
  return (loadSerial_ << 8) | static_cast<uint64_t>(kind);
}

bool MediaPlayer::HandleEvent(const mpv_event& e) {
  const uint64_t tagKind = e.reply_userdata & 0xFF;
  const bool current = (e.reply_userdata >> 8) == loadSerial_;
  switch (e.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
      if (!current) break;
      if (tagKind == kTagLoad && loading_) {
        OnLoadReply(e);
      } else if (tagKind == kTagSeek && seeksInFlight_ > 0) {
        --seeksInFlight_;
        // A refused seek never produces the seek event that would end the guard.
        if (e.error < 0 && seeksInFlight_ == 0) seekGuard_ = false;
      }
      break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
      if (current && tagKind == kTagDuration && loading_) {
        const auto* p = static_cast<const mpv_event_property*>(e.data);
        if (e.error < 0 || p == nullptr || p->format != MPV_FORMAT_DOUBLE) {
          FailLoad("it has no length");
          break;
        }
        return BecomeOpen(*static_cast<const double*>(p->data));
      }
      break;
    case MPV_EVENT_START_FILE: {
      const auto* s = static_cast<const mpv_event_start_file*>(e.data);
      startedEntry_ = s != nullptr ? s->playlist_entry_id : -1;
      if (loading_ && expectedEntry_ == kNextStartedEntry) expectedEntry_ = startedEntry_;
      break;
    }
    case MPV_EVENT_FILE_LOADED:
      loadedEntry_ = startedEntry_;
      OnFileLoaded();
      break;
    case MPV_EVENT_END_FILE:
      OnEndFile(e);
      break;
    case MPV_EVENT_PROPERTY_CHANGE:
      return HandlePropertyChange(e);
    case MPV_EVENT_SEEK:
      // The seek is being carried out: positions from now on are past it.
      if (seeksInFlight_ == 0 && seekGuard_) {
        seekGuard_ = false;
        if (resumeAfterSeek_ && open_) SetPause(false);
      }
      break;
    case MPV_EVENT_CLIENT_MESSAGE: {
      const auto* m = static_cast<const mpv_event_client_message*>(e.data);
      if (m != nullptr && m->num_args >= 1 && m->args[0] != nullptr &&
          std::strcmp(m->args[0], kFullScreenMessage) == 0)
        RequestFullScreen();
      break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
      const auto* m = static_cast<const mpv_event_log_message*>(e.data);
      std::string_view text = m->text != nullptr ? m->text : "";
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      Trace("mpv: [%s] %.*s", m->prefix, static_cast<int>(text.size()), text.data());
      break;
    }
    case MPV_EVENT_SHUTDOWN: {
      Trace("player: libmpv shut down");
      const bool wasOpen = open_;
      ResetRecord();
      return wasOpen;
    }
    default:
      break;
  }
  return false;
}

void MediaPlayer::OnLoadReply(const mpv_event& e) {
  if (e.error < 0) {
    FailLoad(mpv_error_string(e.error));
    return;
  }
  expectedEntry_ = kNextStartedEntry;
  const auto* c = static_cast<const mpv_event_command*>(e.data);
  if (c != nullptr && c->result.format == MPV_FORMAT_NODE_MAP && c->result.u.list != nullptr) {
    const mpv_node_list* list = c->result.u.list;
    for (int i = 0; i < list->num; ++i) {
      if (std::strcmp(list->keys[i], "playlist_entry_id") == 0 &&
          list->values[i].format == MPV_FORMAT_INT64) {
        expectedEntry_ = list->values[i].u.int64;
      }
    }
  }
  // The file's own events may have come before this reply.
  if (expectedEntry_ == endedEntry_) {
    FailLoad("libmpv could not open it");
  } else if (expectedEntry_ == loadedEntry_) {
    OnFileLoaded();
  }
}

void MediaPlayer::OnFileLoaded() {
  if (!loading_ || fileLoaded_ || loadedEntry_ != expectedEntry_) return;
  fileLoaded_ = true;
  position_ = 0;
  atEnd_ = false;
  // Asked after the load, the answer is this file's length, or none.
  mpv_get_property_async(mpv_, Tag(kTagDuration), "duration", MPV_FORMAT_DOUBLE);
}

void MediaPlayer::OnEndFile(const mpv_event& e) {
  const auto* f = static_cast<const mpv_event_end_file*>(e.data);
  if (f == nullptr) return;
  endedEntry_ = f->playlist_entry_id;
  if (endedEntry_ != expectedEntry_) return;  // an earlier file, stopped by us
  if (loading_) {
    FailLoad(f->reason == MPV_END_FILE_REASON_REDIRECT ? "it is a playlist"
                                                       : mpv_error_string(f->error));
  } else if (open_) {
    // Playback is over for good (a read error, or keep-open turned off): that is the end, and
    // it stays the end whatever libmpv, now idle, says about position and end of file.
    Trace("player: %s ended (%d)", path_.c_str(), f->reason);
    atEnd_ = true;
    fileLoaded_ = false;
  }
}

bool MediaPlayer::HandlePropertyChange(const mpv_event& e) {
  const auto* p = static_cast<const mpv_event_property*>(e.data);
  if (p == nullptr) return false;
  const bool isDouble = p->format == MPV_FORMAT_DOUBLE && p->data != nullptr;
  const bool isFlag = p->format == MPV_FORMAT_FLAG && p->data != nullptr;
  switch (e.reply_userdata) {
    case kPropDuration:
      if (open_ && isDouble) {
        const uint32_t length = Milliseconds(*static_cast<const double*>(p->data));
        if (length != length_) {
          length_ = length;
          if (bar_ != nullptr) bar_->SetPositionRange(SliderRangeFor(length_));
          return true;
        }
      }
      break;
    case kPropTimePos:
      if (fileLoaded_ && isDouble && !GuardingSeek()) {
        position_ = Milliseconds(*static_cast<const double*>(p->data));
      }
      break;
    case kPropEof:
      if (fileLoaded_ && !GuardingSeek()) {
        atEnd_ = isFlag && *static_cast<const int*>(p->data) != 0;
      }
      break;
    case kPropPause:
      if (isFlag) paused_ = *static_cast<const int*>(p->data) != 0;
      break;
    case kPropTitle: {
      // Kept as libmpv last said; shown only while a file is open.
      std::string title;
      if (p->format == MPV_FORMAT_STRING && p->data != nullptr) {
        if (const char* text = *static_cast<char* const*>(p->data)) title = text;
      }
      if (title == title_) break;
      title_ = std::move(title);
      return open_;
    }
    case kPropMetadata: {
      std::string artist;
      if (p->format == MPV_FORMAT_NODE && p->data != nullptr)
        artist = ArtistOf(*static_cast<const mpv_node*>(p->data));
      if (artist == artist_) break;
      artist_ = std::move(artist);
      return open_;
    }
    case kPropFullScreen:
      // The first report is the start value; every change after it is a press of the button.
      if (fullScreenSeen_) RequestFullScreen();
      fullScreenSeen_ = true;
      break;
    case kPropWidth:
    case kPropHeight: {
      int value = 0;
      if (p->format == MPV_FORMAT_INT64 && p->data != nullptr) {
        const int64_t v = *static_cast<const int64_t*>(p->data);
        value = v > 0 && v < 1000000 ? static_cast<int>(v) : 0;
      }
      int& slot = e.reply_userdata == kPropWidth ? videoWidth_ : videoHeight_;
      if (slot != value) {
        slot = value;
        return open_;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

bool MediaPlayer::BecomeOpen(double durationSeconds) {
  loading_ = false;
  length_ = Milliseconds(durationSeconds);
  if (bar_ != nullptr) bar_->SetPositionRange(SliderRangeFor(length_));
  OnLoaded();
  if (bar_ != nullptr) bar_->EnablePosition(true);
  open_ = true;
  Trace("player: opened %s, %u ms", path_.c_str(), length_);
  return true;
}

void MediaPlayer::FailLoad(const char* why) {
  Trace("player: cannot play %s: %s", path_.c_str(), why);
  // Whatever libmpv still holds (a half-loaded file, a playlist's entries) is dropped.
  Command({"stop"});
  loading_ = false;
  fileLoaded_ = false;
  expectedEntry_ = -1;
  const std::string path = std::move(path_);
  path_.clear();
  if (failureListener_) failureListener_(path, index_, why);
}

void MediaPlayer::ResetRecord() {
  ++loadSerial_;  // replies to anything asked before are stale from now on
  open_ = false;
  loading_ = false;
  fileLoaded_ = false;
  atEnd_ = false;
  length_ = 0;
  position_ = 0;
  path_.clear();
  expectedEntry_ = -1;
  seekGuard_ = false;
  seeksInFlight_ = 0;
  resumeAfterSeek_ = false;
}

bool MediaPlayer::GuardingSeek() const {
  return seekGuard_ && std::chrono::steady_clock::now() < seekGuardUntil_;
}

uint32_t MediaPlayer::Position() const {
  if (atEnd_) return length_;
  return position_ < length_ ? position_ : length_;
}

bool MediaPlayer::Open(const std::string& path, int playlistIndex) {
  // The new file replaces the old one inside libmpv, with no stop in between: the outputs stay
  // up from one file to the next. Only when nothing new gets loaded is the old one stopped.
  const bool wasActive = open_ || loading_;
  replacing_ = true;
  Close();
  replacing_ = false;
  index_ = playlistIndex;
  auto fail = [&] {
    if (wasActive) Command({"stop"});
    return false;
  };
  if (mpv_ == nullptr || path.empty()) return fail();
  // An absolute path keeps libmpv from reading a name like "http://..." as a place to fetch.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::is_regular_file(full, ec)) {
    Trace("player: cannot play %s: not a file", path.c_str());
    fail();
    if (failureListener_)
      failureListener_(path, playlistIndex, std::filesystem::exists(full, ec) ? "not a file"
                                                                              : "no such file");
    return false;
  }
  path_ = path;
  loading_ = true;
  SetPause(false);
  if (kind_ == kVideo && !outputKept_) {
    outputKept_ = true;
    mpv_set_property_string(mpv_, "force-window", "yes");
  }
  const std::string target = full.string();
  if (Command({"loadfile", target.c_str(), "replace"}, Tag(kTagLoad)) < 0) {
    loading_ = false;
    path_.clear();
    return fail();
  }
  return true;
}

void MediaPlayer::Close() {
  const bool wasOpen = open_;
  if ((open_ || loading_) && !replacing_) Command({"stop"});
  ResetRecord();
  UpdateDisplay(0, 0);
  if (wasOpen) Notify();
}

int MediaPlayer::Command(std::initializer_list<const char*> args, uint64_t tag) {
  if (mpv_ == nullptr) return MPV_ERROR_UNINITIALIZED;
  std::vector<const char*> argv(args);
  argv.push_back(nullptr);
  const int r = mpv_command_async(mpv_, tag, argv.data());
  if (r < 0) Trace("player: command %s failed: %s", argv[0], mpv_error_string(r));
  return r;
}

void MediaPlayer::SetVolume(int percent) {
  if (mpv_ == nullptr) return;
  double volume = std::clamp(percent, 0, 100);
  mpv_set_property_async(mpv_, kTagNone, "volume", MPV_FORMAT_DOUBLE, &volume);
}

void MediaPlayer::SetMute(bool mute) {
  if (mpv_ == nullptr) return;
  int flag = mute ? 1 : 0;
  mpv_set_property_async(mpv_, kTagNone, "mute", MPV_FORMAT_FLAG, &flag);
}

int MediaPlayer::VolumePercent() const {
  double volume = -1;
  if (mpv_ == nullptr || mpv_get_property(mpv_, "volume", MPV_FORMAT_DOUBLE, &volume) < 0)
    return -1;
  return static_cast<int>(volume + 0.5);
}

bool MediaPlayer::Muted() const {
  int flag = 0;
  return mpv_ != nullptr && mpv_get_property(mpv_, "mute", MPV_FORMAT_FLAG, &flag) >= 0 &&
         flag != 0;
}

void MediaPlayer::SetPause(bool pause) {
  if (mpv_ == nullptr) return;
  int flag = pause ? 1 : 0;
  mpv_set_property_async(mpv_, kTagNone, "pause", MPV_FORMAT_FLAG, &flag);
  paused_ = pause;
}

bool MediaPlayer::Seek(uint32_t milliseconds) {
  if (!fileLoaded_) return false;  // libmpv has dropped the file: it stays at its end
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%u.%03u", milliseconds / 1000, milliseconds % 1000);
  if (Command({"seek", seconds, "absolute+exact"}, Tag(kTagSeek)) < 0) return false;
  ++seeksInFlight_;
  seekGuard_ = true;
  seekGuardUntil_ = std::chrono::steady_clock::now() + kSeekGuardLimit;
  position_ = milliseconds;
  atEnd_ = false;
  return true;
}

void MediaPlayer::PlayFrom(uint32_t milliseconds) {
  if (!open_) return;
  Seek(milliseconds);
  SetPause(false);
  resumeAfterSeek_ = true;
}

void MediaPlayer::Play() {
  if (open_) SetPause(false);
}

void MediaPlayer::Pause() {
  if (!open_) return;
  SetPause(true);
  resumeAfterSeek_ = false;
}

void MediaPlayer::Stop() {
  if (!open_) return;
  SetPause(true);
  Seek(0);
  resumeAfterSeek_ = false;
}

void MediaPlayer::Rewind() { PlayFrom(RewindTarget(Position(), length_)); }

void MediaPlayer::Forward() { PlayFrom(ForwardTarget(Position(), length_)); }

void MediaPlayer::MoveToStart() { PlayFrom(0); }

void MediaPlayer::MoveToEnd() { PlayFrom(length_); }

void MediaPlayer::Previous() {
  if (open_) SendAdvance(1);
}

void MediaPlayer::Next() {
  if (open_) SendAdvance(0);
}

void MediaPlayer::SeekTo(uint32_t milliseconds) { PlayFrom(milliseconds); }

void MediaPlayer::Poll() {
  if (!open_) return;
  const uint32_t position = Position();
  UpdateDisplay(position, length_);
  // A length of 0 says nothing about the end; only libmpv's end of file does.
  const bool ended = length_ > 0 ? position >= length_ : atEnd_;
  if (ended) SendAdvance(0);
}

void MediaPlayer::SendAdvance(int direction) {
  if (notify_ == nullptr) return;
  std::array<int, 3> advance{static_cast<int>(kind_), direction, index_};
  notify_->Send(MakePlayerAdvance(&advance));
}

void MediaPlayer::UpdateDisplay(uint32_t position, uint32_t length) {
  if (bar_ == nullptr) return;
  bar_->SetTimeText(FormatDisplay(position, length));
  bar_->SetPosition(position);
}

void MediaPlayer::RequestFullScreen() {
  if (!fullScreenListener_) return;
  const std::function<void()> listener = fullScreenListener_;
  listener();
}

void MediaPlayer::Notify() {
  if (!listener_) return;
  const std::function<void()> listener = listener_;  // it may replace itself
  listener();
}

void AudioPlayer::Close() {
  if (IsOpen() && !Replacing()) Stop();
  MediaPlayer::Close();
}

void VideoPlayer::Close() {
  fit_ = true;
  fitFactor_ = 0.0f;
  zoom_ = 1.0f;
  nativeWidth_ = 0;
  nativeHeight_ = 0;
  MediaPlayer::Close();
}

void VideoPlayer::OnLoaded() {
  fit_ = true;
  fitFactor_ = 0.0f;
  zoom_ = 1.0f;
  nativeWidth_ = videoWidth_;
  nativeHeight_ = videoHeight_;
}

void VideoPlayer::Zoom(int step) {
  if (step == 0 && !fit_ && zoom_ == 1.0f) {
    fit_ = true;  // actual size twice: back to the window's size
  } else {
    // Zooming from the fitted picture goes on from the size it is shown at.
    const float from = fit_ && fitFactor_ > 0.0f ? fitFactor_ : zoom_;
    fit_ = false;
    zoom_ = NextVideoZoom(from, step);
  }
  Notify();
}

Rect VideoPlayer::Layout(int surfaceWidth, int surfaceHeight) {
  // Fitted or at zoom 1.0 the video's own size is taken afresh; other factors scale the size
  // kept then.
  if (fit_ || zoom_ == 1.0f) {
    nativeWidth_ = videoWidth_;
    nativeHeight_ = videoHeight_;
  }
  if (fit_) {
    fitFactor_ = VideoFitFactor(surfaceWidth, surfaceHeight, nativeWidth_, nativeHeight_);
    return VideoFit(surfaceWidth, surfaceHeight, nativeWidth_, nativeHeight_);
  }
  return VideoLayout(surfaceWidth, surfaceHeight, nativeWidth_, nativeHeight_, zoom_);
}

Rect VideoPlayer::FitLayout(int surfaceWidth, int surfaceHeight) const {
  return VideoFit(surfaceWidth, surfaceHeight, videoWidth_, videoHeight_);
}

}  // namespace mirelune
