// The one top-level window, titled "Mirelune": the tab bar at the top, the five tab frames (one
// shown at a time), the player bar and the status bar at the bottom, and the tray. It
// routes the bars' commands and runs the 100 ms player timer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "core/media/MediaPlayer.h"
#include "core/tools/UpgradeCheck.h"
#include "gui/browser/WebTabSetup.h"
#include "gui/shell/CTRAYFrameWnd.h"
#include "gui/transfers/CViewTransfers.h"

class QDialog;
class QLabel;
class QStackedWidget;

class QShortcut;

namespace mirelune {

class AppCore;
class EngineSession;
struct UpgradeInfo;
class CMyMIDChildWnd;
class CViewLibrary;
class CPlayerBar;
class CTabBar;
class CUpgradeCheck;
class CViewCinema;
class CViewSearch;
class CViewTransfers;
class EventLoop;

class CMainFrame : public CTRAYFrameWnd {
  Q_OBJECT

 public:
  // How long a problem stays in the status bar.
  static constexpr int kProblemShownMs = 15000;
  // Where the window's size and place, the playlist shown and the library's category are kept
  // from one run to the next.
  static constexpr const char* kViewStateKey = "Software\\Mirelune\\Window";

  // Shows the window at the size and place it had when it was last closed (maximised the first
  // time, or when nothing was kept).
  void ShowRestored();
  // Keeps the window's size and place, the playlist shown and the library's category.
  void SaveViewState();

  // Full screen shows only the Cinema tab's picture (F, a double click on it; Esc leaves).
  void SetFullScreen(bool on);
  bool FullScreen() const { return fullScreen_; }
  // Seeks the open player by `milliseconds` (negative: back), within the file.
  void SeekBy(int milliseconds);
  // Play when paused, pause when playing.
  void PlayPause();
  // The tabs as ShowTab and the tab bar number them.
  enum Tab { kTabCinema = 0, kTabLibrary, kTabWeb, kTabSearch, kTabTransfers, kTabCount };
  static constexpr int kTimerMs = 100;

  // `tray` null: the desktop's system tray. `playerOptions` go to the Cinema tab's players.
  CMainFrame(EventLoop& loop, std::string libraryDirectory,
             std::unique_ptr<TrayHost> tray = nullptr, PlayerOptions playerOptions = {},
             QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Creates the five tabs: Web (its view made when it is first shown), Library, Cinema, Search and
  // Transfers. `homePage` is the address the Web tab's document holds. With `app`, the
  // playlists are read from its working directory and the library lists its library directory;
  // without (tests), the Library tab is a placeholder and no playlist file is touched.
  // The Transfers tab: with `app`, its store drives the application's P2P controller with its
  // directories and download threads (`transfers` gives only the timing); without, `transfers`
  // says all (its loop is this window's) and an empty temporary directory leaves the tab a
  // placeholder.
  void OpenTabs(const std::string& homePage, AppCore* app = nullptr, TransfersSetup transfers = {});
  // The tabs of the running program: the session's core, its Transfers list and its tick (the
  // Search tab then only shows the node count). The session outlives the window.
  void OpenTabs(const std::string& homePage, EngineSession& session);
  // The Web tab's view maker; unset (tests), the Web tab is a placeholder. Before OpenTabs.
  void SetWebViewFactory(WebViewFactory factory) { webViewFactory_ = std::move(factory); }
  // The advertising pane's view maker; unset, there is no pane.
  void SetAdViewFactory(AdViewFactory factory) { adViewFactory_ = std::move(factory); }
  // The advertising pane (null until the home server has answered).
  QWidget* AdView() const { return adView_; }
  // The Web tab's view: a placeholder until the tab is first shown (or EnsureWebView), and
  // without a factory.
  QWidget* WebView() const { return webView_; }
  // Makes the Web tab's view now, if it was not made yet.
  void EnsureWebView();
  // Brings tab `index` to the front: raised, shown, activated and focused.
  void ShowTab(int index);
  // Ctrl+F4: hides the tab in front (the Web tab refuses) and brings the one shown before it
  // back to the front.
  void CloseFrontTab();
  // A command of the tab bar, the player bar or the tray menu.
  void OnCommand(int command);

  CMyMIDChildWnd* TabFrame(int index) const { return frames_.at(index); }
  CViewCinema* CinemaView() const { return cinema_; }
  CViewLibrary* LibraryView() const { return library_; }
  CViewSearch* SearchView() const { return search_; }
  // Null while the Transfers tab is a placeholder.
  CViewTransfers* TransfersView() const { return transfers_; }
  CTabBar* TabBar() const { return tabBar_; }
  CPlayerBar* PlayerBar() const { return playerBar_; }
  // The area that holds the tab frames, one shown at a time.
  QStackedWidget* TabArea() const { return tabArea_; }
  // The frame of the tab in front; null when the user closed it and none came back yet.
  CMyMIDChildWnd* FrontFrame() const;
  const std::string& HomePage() const { return homePage_; }
  // Set while the position slider is dragged or a seek command runs.
  bool Dragging() const { return dragging_; }
  // Timer 1: polls the players (unless dragging) and refreshes the player bar's enabling.
  void OnTimer();
  // The player bar's buttons follow which players are open.
  void RefreshPlayerBar();
  // The upgrade check runs once, off the window thread, as soon as the window shows (at once
  // when it already has); OpenTabs with the application sets it up from its settings.
  void SetUpgradeCheck(UpgradeCheckInput input, UpgradeInfo* info = nullptr);
  CUpgradeCheck* UpgradeCheck() const { return upgradeCheck_; }
  // False until the check has reached the home server.
  bool HomeServerReachable() const;

 Q_SIGNALS:
  void Shown();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  QMenu* createPopupMenu() override;

 private:
  void PrepareOpenGLSurface();
  void CreateStatusBar();
  WebTabSetup MakeWebSetup(AppCore* app);
  void AddFrame(int index, CMyMIDChildWnd* frame);
  void RefreshTabButtons();
  // The player bar's mute and (without a mixer) volume to both players.
  void ApplyPlayerVolume();
  // The playlist and the library category of the last run, once the tabs exist.
  void RestoreViewState();
  void CreateShortcuts();
  void CreateVolumeKeys();
  void OpenDialog(QPointer<QDialog>& slot, QDialog* made);
  // The Option command; hostsPage: at the page that tells how the network is reached.
  void OpenOptions(bool hostsPage);
  CViewTransfers* MakeTransfersView(AppCore* app, TransfersSetup transfers);
  // Saves what the tabs keep (transfers, playlists, library sort) and stops the players; once.
  void ShutDownTabs();

  EventLoop& loop_;
  std::string libraryDirectory_;
  PlayerOptions playerOptions_;
  std::string homePage_;
  CTabBar* tabBar_;
  CPlayerBar* playerBar_;
  QStackedWidget* tabArea_;
  std::array<CMyMIDChildWnd*, kTabCount> frames_{};
  std::vector<int> tabHistory_;  // tabs in the order they came to the front, the front one last
  CViewCinema* cinema_ = nullptr;
  CViewLibrary* library_ = nullptr;
  CViewSearch* search_ = nullptr;
  bool fullScreen_ = false;
  std::vector<QShortcut*> cinemaKeys_;  // enabled while the Cinema tab is in front
  bool wasMaximized_ = false;
  CViewTransfers* transfers_ = nullptr;
  bool playlistsStarted_ = false;
  bool tabsShutDown_ = false;
  QTimer timer_;
  bool dragging_ = false;
  bool shownOnce_ = false;
  WebViewFactory webViewFactory_;
  QWidget* webView_ = nullptr;
  WebTabSetup webSetup_;
  bool webMade_ = false;
  bool glPrepared_ = false;  // the window has its OpenGL surface
  AdViewFactory adViewFactory_;
  QWidget* adView_ = nullptr;
  std::string adAddress_;   // the home server's advertising page, once known
  AppCore* app_ = nullptr;  // set by OpenTabs; null in tests without the application
  EngineSession* session_ = nullptr;  // the running program's; null in tests
  QPointer<QDialog> optionDialog_;
  QPointer<QDialog> tellFriendDialog_;
  QPointer<QDialog> aboutDialog_;
  CUpgradeCheck* upgradeCheck_;
};

}  // namespace mirelune
