// Helpers of the widget tests: the shared QApplication, media files made with ffmpeg, player
// options that need no sound card or display, a tray that tests drive, and a main window with
// its five tabs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/media/MediaPlayer.h"
#include "core/net/EventLoop.h"
#include "gui/shell/CMainFrame.h"
#include "gui/cinema/PlayerSurface.h"
#include "gui/shell/QtEventLoopBridge.h"
#include "gui/shell/TrayHost.h"
#include "support/TempDir.h"

namespace mirelune::test {

constexpr int kGuiWaitMs = 15000;

// Makes `dir/name` with ffmpeg from a lavfi source, e.g. "sine=frequency=440:duration=20".
// Returns the path, or an empty path when ffmpeg failed.
std::filesystem::path MakeMedia(const std::filesystem::path& dir, const std::string& name,
                                const std::string& lavfiSource, bool video);

// Players that play silently and draw nothing.
PlayerOptions SilentPlayerOptions();

// A tray whose availability the test chooses; the test plays the user's double click.
class FakeTrayHost : public TrayHost {
 public:
  explicit FakeTrayHost(bool available) : available_(available) {}
  bool Available() const override { return available_; }
  bool Show() override {
    if (!available_ || visible_) return false;
    visible_ = true;
    return true;
  }
  bool Hide() override {
    if (!visible_) return false;
    visible_ = false;
    return true;
  }
  bool Visible() const override { return visible_; }
  void SetMenu(QMenu* menu) override { menu_ = menu; }
  void DoubleClick() { Report(Event::DoubleClick); }
  QMenu* Menu() const { return menu_; }

 private:
  bool available_;
  bool visible_ = false;
  QMenu* menu_ = nullptr;
};

// Records what a pane asks of the player surface, one line per call.
class RecordingSurface : public PlayerSurface {
 public:
  void PlayAudio(const std::string& path, int index) override {
    calls.push_back("audio " + path + " " + std::to_string(index));
    playing = index;
    playingPath = path;
  }
  void PlayVideo(const std::string& path, int index) override {
    calls.push_back("video " + path + " " + std::to_string(index));
    playing = index;
    playingPath = path;
  }
  void StopAll() override {
    calls.push_back("stop all");
    playing = -1;
    playingPath.clear();
  }
  void ClosePlayers() override {
    calls.push_back("close");
    playing = -1;
    playingPath.clear();
  }
  int PlayingRow() const override { return playing; }
  std::string PlayingPath() const override { return playingPath; }
  void SetPlayingRow(int row) override {
    calls.push_back("playing row " + std::to_string(row));
    playing = row;
  }
  int playing = -1;
  std::string playingPath;
  bool ShowImage(const std::string& name) override {
    calls.push_back("image " + name);
    return true;
  }
  bool ShowImageFile(const std::string& path) override {
    calls.push_back("image file " + path);
    return true;
  }
  void RebuildImageList() override { calls.push_back("rebuild"); }
  std::vector<std::string> calls;
};

// The main window as the program opens it (five tabs, maximised, Cinema in front), over an engine
// loop run by Qt's loop, with a fake tray and (unless told otherwise) silent players.
class MainWindowFixture {
 public:
  // `web` makes the Web tab's view (none: a placeholder).
  explicit MainWindowFixture(bool trayAvailable = true,
                             PlayerOptions playerOptions = SilentPlayerOptions(),
                             WebViewFactory web = {});
  ~MainWindowFixture();

  CMainFrame& Frame() { return *frame_; }
  FakeTrayHost& Tray() { return *tray_; }
  const std::filesystem::path& Library() const { return library_.path(); }
  const std::filesystem::path& Media() const { return media_.path(); }

 private:
  EventLoop loop_;
  QtEventLoopBridge bridge_{loop_};
  TempDir library_{"library"};
  TempDir media_{"media"};
  FakeTrayHost* tray_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace mirelune::test
