#include "gui/shell/CMainFrame.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLWidget>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include "core/app/AppCore.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/search/EngineSource.h"
#include "core/search/GnuDocSearchNetwork.h"
#include "core/session/EngineSession.h"
#include "core/settings/UserDirectory.h"
#include "core/transfers/GnuDocTransfers.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/CCinema_hall.h"
#include "gui/cinema/CCinema_left.h"
#include "gui/cinema/CCinema_right.h"
#include "gui/cinema/CFrameCinema.h"
#include "gui/cinema/CPlayerBar.h"
#include "gui/cinema/CViewCinema.h"
#include "gui/dialogs/CAboutDlg.h"
#include "gui/dialogs/CPlaceholderDlg.h"
#include "gui/dialogs/CUpgradeCheck.h"
#include "gui/dialogs/TellFriendDialog.h"
#include "gui/library/CFrameLibrary.h"
#include "gui/library/CLibraryListview.h"
#include "gui/library/CLibraryListview_Left.h"
#include "gui/library/CViewLibrary.h"
#include "gui/options/CMyPropertySheet.h"
#include "gui/search/CFrameSearch.h"
#include "gui/search/CSearchBar.h"
#include "gui/search/CViewSearch.h"
#include "gui/shell/CFrameBrowser.h"
#include "gui/shell/CTabBar.h"
#include "gui/shell/CommandIds.h"
#include "gui/transfers/CFrameTransfers.h"
#include "gui/transfers/CViewTransfers.h"
#include "gui/widgets/CPlaceholderView.h"
#include "gui/widgets/Icons.h"

namespace mirelune {

namespace {

// The tab a tab-bar command brings to the front, or -1.
int TabOfCommand(int command) {
  // The command ids are mapped one by one, so they need not run in the order of the Tab enum. The
  // -1 tells OnCommand to go on to the dialogs and the player.
  switch (command) {
    case cmd::kTabCinema:
      return CMainFrame::kTabCinema;
    case cmd::kTabLibrary:
      return CMainFrame::kTabLibrary;
    case cmd::kTabWeb:
      return CMainFrame::kTabWeb;
    case cmd::kTabSearch:
      return CMainFrame::kTabSearch;
    case cmd::kTabTransfers:
      return CMainFrame::kTabTransfers;
    default:
      return -1;
  }
}

// Seek commands during which the timer leaves the position slider alone.
bool IsSeekCommand(int command) {
  return command == cmd::kRewind || command == cmd::kForward || command == cmd::kMoveToStart ||
         command == cmd::kMoveToEnd;
}

}  // namespace

CMainFrame::CMainFrame(EventLoop& loop, std::string libraryDirectory,
                       std::unique_ptr<TrayHost> tray, PlayerOptions playerOptions, QWidget* parent)
    : CTRAYFrameWnd(std::move(tray), parent),
      loop_(loop),
      libraryDirectory_(std::move(libraryDirectory)),
      playerOptions_(std::move(playerOptions)),
      tabBar_(new CTabBar(this)),
      playerBar_(new CPlayerBar(this)),
      tabArea_(new QStackedWidget(this)),
      upgradeCheck_(new CUpgradeCheck(this)) {
  setWindowTitle(QStringLiteral("Mirelune"));
  setWindowIcon(AppIcon());
  setAttribute(Qt::WA_QuitOnClose, true);
  setObjectName(QStringLiteral("MainFrame"));

  addToolBar(Qt::TopToolBarArea, tabBar_);
  connect(tabBar_, &CTabBar::Command, this, &CMainFrame::OnCommand);
  // The Web tab loads its start page once the home server has answered.
  connect(upgradeCheck_, &CUpgradeCheck::Done, this, [this](bool reachable) {
    if (!reachable) return;
    webSetup_.homeServerReachable = true;
    if (webMade_)
      QMetaObject::invokeMethod(webView_, "SetHomeServerReachable", Q_ARG(bool, reachable));
    // The advertising pane beside the tab bar, 468 x 60, only when there is something to show.
    if (adViewFactory_ && adView_ == nullptr && !adAddress_.empty()) {
      adView_ = adViewFactory_(QString::fromStdString(adAddress_));
      if (adView_ == nullptr) return;
      PrepareOpenGLSurface();
      auto* pane = new QToolBar(QStringLiteral("Advertising"), this);
      pane->setObjectName(QStringLiteral("AdvertisingPane"));
      pane->setMovable(false);
      pane->addWidget(adView_);
      addToolBar(Qt::TopToolBarArea, pane);
    }
  });

  tabArea_->setObjectName(QStringLiteral("TabArea"));
  setCentralWidget(tabArea_);
  connect(tabArea_, &QStackedWidget::currentChanged, this, [this] { RefreshTabButtons(); });

  CreateStatusBar();
  addToolBar(Qt::BottomToolBarArea, playerBar_);
  connect(playerBar_, &CPlayerBar::Command, this, &CMainFrame::OnCommand);
  connect(playerBar_, &CPlayerBar::PositionPressed, this, [this] { dragging_ = true; });
  connect(playerBar_, &CPlayerBar::PositionReleased, this, [this](int position) {
    dragging_ = false;
    if (cinema_) cinema_->SeekTo(static_cast<uint32_t>(std::max(position, 0)));
  });
  connect(playerBar_, &CPlayerBar::PositionScrolled, this, [this](int position) {
    if (cinema_) cinema_->SeekTo(static_cast<uint32_t>(std::max(position, 0)));
  });
  connect(playerBar_, &CPlayerBar::PlayerVolumeChanged, this, &CMainFrame::ApplyPlayerVolume);
  connect(playerBar_, &CPlayerBar::MuteChanged, this, &CMainFrame::ApplyPlayerVolume);
  connect(this, &CTRAYFrameWnd::TrayCommand, this, &CMainFrame::OnCommand);
  // The frames have no caption: the usual key closes (hides) the tab in front.
  auto* closeTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this);
  connect(closeTab, &QShortcut::activated, this, &CMainFrame::CloseFrontTab);

  CreateShortcuts();

  // Restored from maximised, the window still fills the screen's free area.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(screen->availableGeometry());
  } else {
    resize(1024, 768);
  }
  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, &CMainFrame::OnTimer);
  timer_.start();
}

CMainFrame::~CMainFrame() {
  // The players go first, while their video window and the player bar they write to still
  // exist; then the tabs.
  ShutDownTabs();
  // Frames going one by one make the area show the next: nothing may look at the frames while
  // they are deleted.
  disconnect(tabArea_, nullptr, this, nullptr);
  for (CMyMIDChildWnd*& frame : frames_) {
    CMyMIDChildWnd* gone = frame;
    frame = nullptr;
    delete gone;
  }
  cinema_ = nullptr;
  library_ = nullptr;
  search_ = nullptr;
  transfers_ = nullptr;
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->showMessage(QStringLiteral("Ready"));
  // The keyboard lock indicators of the status bar.
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(QString::fromLatin1(indicator), bar);
    label->setObjectName(QString::fromLatin1(indicator));
    label->setAlignment(Qt::AlignCenter);
    // The text "SCRL" is measured for each of the three labels, so "CAP" and "NUM" get the same
    // minimum width as the longest one.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setEnabled(false);
    bar->addPermanentWidget(label);
  }
}

void CMainFrame::AddFrame(int index, CMyMIDChildWnd* frame) {
  frames_.at(index) = frame;
  tabArea_->addWidget(frame);
  connect(frame, &CMyMIDChildWnd::VisibilityChanged, this, &CMainFrame::RefreshTabButtons);
}

void CMainFrame::OpenTabs(const std::string& homePage, EngineSession& session) {
  session_ = &session;
  OpenTabs(homePage, &session.Core());
}

void CMainFrame::OpenTabs(const std::string& homePage, AppCore* app, TransfersSetup transfers) {
  homePage_ = homePage;
  app_ = app;
  // The web engine starts when the Web tab is first shown, not before: an idle program keeps
  // neither its memory nor its processes.
  webSetup_ = MakeWebSetup(app);
  webView_ = new CPlaceholderView;
  AddFrame(kTabWeb, new CFrameBrowser(webView_));

  cinema_ = new CViewCinema(loop_, playerBar_, libraryDirectory_, playerOptions_);
  connect(cinema_, &CViewCinema::PlayersChanged, this, &CMainFrame::RefreshPlayerBar);
  connect(cinema_->Hall(), &CCinema_hall::DoubleClicked, this,
          [this] { SetFullScreen(!fullScreen_); });
  CreateVolumeKeys();
  connect(cinema_, &CViewCinema::Problem, this,
          [this](const QString& text) { statusBar()->showMessage(text, kProblemShownMs); });
  ApplyPlayerVolume();
  // The playlist pane plays through the surface, and the players advance through the playlist.
  CCinema_left* playlist = cinema_->Left();
  playlist->SetPlayerSurface(cinema_->Hall());
  cinema_->SetPlaylist(playlist->List());

  if (app != nullptr) {
    library_ = new CViewLibrary(app->settings, &app->Store(), app->libraryDirectory);
    library_->SetCinema(playlist, cinema_->Hall());
    connect(library_, &CViewLibrary::SwitchToCinema, this, [this] { ShowTab(kTabCinema); });
    AddFrame(kTabLibrary, new CFrameLibrary(library_));
    playlist->StartUp(app->workingDirectory);
    playlistsStarted_ = true;
    SetUpgradeCheck(UpgradeCheckInput::FromSettings(app->settings), &app->upgrade);
  } else {
    AddFrame(kTabLibrary, new CFrameLibrary(new CPlaceholderView(QStringLiteral("Library"))));
  }
  AddFrame(kTabCinema, new CFrameCinema(cinema_));
  // The Transfers list is made before the Search tab, which hands its rows over to it.
  transfers_ = MakeTransfersView(app, std::move(transfers));
  // The Search tab: without the application (tests) it reaches no network and saves no history.
  SearchContext search;
  search.loop = &loop_;
  if (transfers_ != nullptr) search.downloads = &transfers_->Jobs();
  if (app != nullptr) {
    // The session ticks the engine itself; without one (tests) the search bar's timer does.
    if (CGnuDoc* doc = app->GnuDoc())
      search.network = std::make_shared<GnuDocSearchNetwork>(*doc, session_ == nullptr);
    search.loadSettings = [app] {
      Settings settings;
      settings.Load(app->Store(), app->Secrets());
      return settings;
    };
    search.historyFile = app->searchHistoryFile;
    search.openHostsOptions = [this] { OpenOptions(true); };
    search.webSource = EngineSourceFactory();
  }
  search_ = new CViewSearch(std::move(search));
  AddFrame(kTabSearch, new CFrameSearch(search_));
  if (transfers_ != nullptr) {
    AddFrame(kTabTransfers, new CFrameTransfers(transfers_));
  } else {
    AddFrame(kTabTransfers, new CFrameTransfers(new CPlaceholderView(QStringLiteral("Transfers"))));
  }
  RestoreViewState();
  RefreshTabButtons();
  RefreshPlayerBar();
}

CViewTransfers* CMainFrame::MakeTransfersView(AppCore* app, TransfersSetup transfers) {
  transfers.loop = &loop_;
  if (app != nullptr) {
    // The application's P2P controller, when it has one; nothing of the caller's.
    transfers.controller = nullptr;
    transfers.ownedController.reset();
    transfers.uploads = nullptr;
    if (CGnuDoc* doc = app->GnuDoc()) {
      // The session's list and controller when it has them; otherwise (tests) a list of the
      // view's own.
      if (session_ != nullptr && session_->Jobs() != nullptr)
        transfers.jobs = session_->Jobs();
      else
        transfers.ownedController = std::make_unique<GnuDocTransfers>(*doc, nullptr);
      transfers.uploads = [doc] { return doc->Uploads().Snapshot(); };
    }
    transfers.paths = {app->temporaryDirectory, app->libraryDirectory};
    transfers.threadsDownload = app->settings.threads_download;
  } else if (transfers.paths.temporaryDirectory.empty()) {
    return nullptr;
  }
  if (transfers.paths.libraryDirectory.empty())
    transfers.paths.libraryDirectory = libraryDirectory_;
  LibraryOpenTargets open;
  open.libraryDirectory = transfers.paths.libraryDirectory;
  open.surface = cinema_->Hall();
  open.desktopOpen = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  open.showCinema = [this] { ShowTab(kTabCinema); };
  auto* view = new CViewTransfers(std::move(transfers));
  view->Jobs().SetOpener(MakeLibraryOpener(std::move(open)));
  statusBar()->addPermanentWidget(view->RatesLabel());  // the transfers' total rates
  // A finished file shows in the Library tab at once.
  connect(view, &CViewTransfers::FileArrived, this, [this] {
    if (library_ != nullptr) library_->Refresh();
  });
  return view;
}

void CMainFrame::EnsureWebView() {
  if (webMade_ || !webViewFactory_ || frames_[kTabWeb] == nullptr) return;
  webMade_ = true;
  // Made before it joins the window: making it starts the web engine, whose OpenGL context the
  // window's surface then shares.
  webView_ = webViewFactory_(webSetup_);
  PrepareOpenGLSurface();
  frames_[kTabWeb]->SetWidget(webView_);
}

void CMainFrame::PrepareOpenGLSurface() {
  // The web view draws through OpenGL. The first such child makes Qt build the whole window
  // again with an OpenGL surface, and the window that the video is drawn into would go with it
  // while its container still points at it (Qt 6.4 then crashes). So the window gets its
  // OpenGL surface here, at a moment of our choosing, with the video's container out of the
  // window meanwhile; the web view's own surface later finds nothing to change.
  if (glPrepared_ || QGuiApplication::platformName() == QStringLiteral("offscreen")) return;
  glPrepared_ = true;
  QWidget* video = cinema_ != nullptr ? cinema_->Hall()->VideoContainer() : nullptr;
  QWidget* holder = video != nullptr ? video->parentWidget() : nullptr;
  const bool videoShown = video != nullptr && !video->isHidden();
  if (video != nullptr) {
    video->hide();
    video->setParent(nullptr);
  }
  auto* surface = new QOpenGLWidget;
  surface->setObjectName(QStringLiteral("OpenGLSurface"));
  surface->setFixedSize(0, 0);
  surface->setParent(this);
  surface->hide();
  if (video != nullptr) {
    video->setParent(holder);
    if (videoShown) video->show();
    cinema_->Hall()->LayoutVideo();
  }
}

WebTabSetup CMainFrame::MakeWebSetup(AppCore* app) {
  if (app != nullptr && !app->settings.home_server.empty())
    adAddress_ = app->settings.home_server + "/home/mirelune/index.html";
  WebTabSetup setup;
  if (app != nullptr) {
    if (!app->settings.home_server.empty())
      setup.startPage = app->settings.home_server + "/home/mirelune/mirepage.html";
    setup.historyFile = app->addressHistoryFile;
    setup.favoritesFolder = app->settings.favorites_folder.empty()
                                ? UserDirectory() / "Favorites"
                                : std::filesystem::path(app->settings.favorites_folder);
    setup.dataDirectory = UserDirectory();
  }
  // "Save link" and the downloads a page starts become web-link jobs of the Transfers list.
  setup.addTransfer = [this](const SearchHit& link) {
    if (transfers_ == nullptr) return false;
    transfers_->Jobs().Add(link);
    return true;
  };
  return setup;
}

// Reached from closeEvent and again from the destructor. The flag is set before the work starts,
// so a call that comes back in while the tabs are stopping returns at once.
void CMainFrame::ShutDownTabs() {
  if (tabsShutDown_) return;
  tabsShutDown_ = true;
  // Stopped first, so no tick polls the players once they are released below.
  timer_.stop();
  // The transfers stop and save their list while the P2P controller they drive still runs.
  if (transfers_ != nullptr) {
    transfers_->ShutDown();
    // Drops the callbacks that hold this window and the video surface before either is destroyed.
    transfers_->Jobs().SetOpener(nullptr);
  }
  if (cinema_ != nullptr && playlistsStarted_) cinema_->Left()->ShutDown();
  if (library_ != nullptr) library_->List()->SaveSort();
  // The players stop while the video window they draw into is still there.
  if (cinema_ != nullptr) cinema_->ReleasePlayers();
}

void CMainFrame::ShowTab(int index) {
  if (index < 0 || index >= kTabCount || frames_[index] == nullptr) return;
  if (index == kTabWeb) EnsureWebView();
  CMyMIDChildWnd* frame = frames_[index];
  // One tab at a time, shown and hidden as a whole with everything in it.
  frame->show();
  tabArea_->setCurrentWidget(frame);
  for (CMyMIDChildWnd* other : frames_) {
    if (other != nullptr && other != frame) other->hide();
  }
  if (QWidget* view = frame->widget()) view->setFocus();
  std::erase(tabHistory_, index);
  tabHistory_.push_back(index);
  RefreshTabButtons();
}

CMyMIDChildWnd* CMainFrame::FrontFrame() const {
  auto* front = qobject_cast<CMyMIDChildWnd*>(tabArea_->currentWidget());
  return front != nullptr && !front->isHidden() ? front : nullptr;
}

void CMainFrame::CloseFrontTab() {
  CMyMIDChildWnd* front = FrontFrame();
  if (front == nullptr) return;
  front->close();
  if (!front->isHidden()) return;  // the Web tab stays
  const auto it = std::find(frames_.begin(), frames_.end(), front);
  if (it != frames_.end()) std::erase(tabHistory_, static_cast<int>(it - frames_.begin()));
  // The tab shown before it comes to the front again, so a tab is always in front.
  const int next = tabHistory_.empty() ? static_cast<int>(kTabCinema) : tabHistory_.back();
  ShowTab(next);
}

void CMainFrame::OpenOptions(bool hostsPage) {
  const bool alreadyOpen = !optionDialog_.isNull();
  // The remote control's page starts and stops the running session's server.
  OptionsContext context;
  context.torrents = session_ != nullptr ? session_->Torrents() : nullptr;
  context.session = session_;
  OpenDialog(optionDialog_,
             app_ != nullptr
                 ? static_cast<QDialog*>(new CMyPropertySheet(*app_, std::move(context), this))
                 : new CPlaceholderDlg(QStringLiteral("Options"),
                                       QStringLiteral("The options pages need the "
                                                      "application."),
                                       this));
  if (auto* sheet = qobject_cast<CMyPropertySheet*>(optionDialog_.data()); sheet && hostsPage)
    sheet->ShowHostsPage();
  // When the options close, the library list follows what they changed. Connected once per
  // sheet: Qt refuses a unique connection to a lambda, which would leave it unconnected.
  if (!alreadyOpen) {
    connect(optionDialog_, &QDialog::finished, this, [this] {
      if (library_ != nullptr) library_->Refresh();
    });
  }
}

void CMainFrame::OnCommand(int command) {
  const int tab = TabOfCommand(command);
  if (tab >= 0) {
    ShowTab(tab);
    return;
  }
  switch (command) {
    case cmd::kOption:
      OpenOptions(false);
      return;
    case cmd::kTellFriend: {
      // The mail server and account as the store holds them now; From and To in the profile.
      Settings settings;
      if (app_ != nullptr) settings.Load(app_->Store(), app_->Secrets());
      OpenDialog(tellFriendDialog_,
                 new TellFriendDialog(settings, app_ ? &app_->Store() : nullptr, this));
      return;
    }
    case cmd::kAbout:
      OpenDialog(aboutDialog_, new CAboutDlg(this));
      return;
    default:
      break;
  }
  if (cinema_ == nullptr) return;
  const bool seek = IsSeekCommand(command);
  if (seek) dragging_ = true;
  cinema_->PlayerCommand(command);
  if (seek) dragging_ = false;
  RefreshPlayerBar();
}

// Takes ownership of `made`. When the slot already holds a dialog the new one is deleted unused
// and the old one comes forward, so callers may build one each time.
void CMainFrame::OpenDialog(QPointer<QDialog>& slot, QDialog* made) {
  if (slot) {
    delete made;
    slot->raise();
    slot->activateWindow();
    return;
  }
  // Deletion on close is what empties the slot: the QPointer turns null when its dialog is
  // destroyed, and the next command can open a fresh one.
  made->setAttribute(Qt::WA_DeleteOnClose);
  slot = made;
  // open() returns at once, unlike exec(), so OnCommand can connect to the dialog's finished
  // signal right after this call.
  made->open();
}

// While the slider is held just the polling pauses; the button states are still brought up to date
// every kTimerMs.
void CMainFrame::OnTimer() {
  if (cinema_ != nullptr && !dragging_) cinema_->Poll();
  RefreshPlayerBar();
  RefreshTabButtons();
}

void CMainFrame::RefreshPlayerBar() {
  const bool players = cinema_ != nullptr && cinema_->HasPlayers();
  const bool audio = players && cinema_->Audio().IsOpen();
  const bool video = players && cinema_->Video().IsOpen();
  playerBar_->UpdateEnabling(audio, video);
  for (int command : {cmd::kPause, cmd::kStop}) {
    if (QAction* action = TrayAction(command)) action->setEnabled(audio || video);
  }
  if (QAction* play = TrayAction(cmd::kTrayPlay)) play->setEnabled(players && cinema_->Paused());
}

// Runs in the constructor, before the tabs exist. The actions therefore look at `cinema_` and
// `search_` when the key is pressed, not when the table is built.
void CMainFrame::CreateShortcuts() {
  struct Key {
    QKeySequence keys;
    std::function<void()> run;
    bool cinemaOnly;  // only while the Cinema tab is in front
  };
  // Seek steps are in milliseconds: the plain arrows move 5 seconds, with Shift one minute. Escape
  // is not tied to the Cinema tab; outside full screen SetFullScreen(false) returns without doing
  // anything.
  const Key keys[] = {
      {QKeySequence(Qt::Key_Space), [this] { PlayPause(); }, true},
      {QKeySequence(Qt::Key_Left), [this] { SeekBy(-5000); }, true},
      {QKeySequence(Qt::Key_Right), [this] { SeekBy(5000); }, true},
      {QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { SeekBy(-60000); }, true},
      {QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { SeekBy(60000); }, true},
      {QKeySequence(Qt::Key_M), [this] { playerBar_->MuteAction()->toggle(); }, true},
      {QKeySequence(Qt::Key_F), [this] { SetFullScreen(!fullScreen_); }, true},
      {QKeySequence(Qt::Key_Escape), [this] { SetFullScreen(false); }, false},
      {QKeySequence(Qt::CTRL | Qt::Key_O),
       [this] {
         if (cinema_ == nullptr) return;
         ShowTab(kTabCinema);
         cinema_->Left()->OnAddFiles();
       },
       false},
      {QKeySequence(Qt::CTRL | Qt::Key_F),
       [this] {
         if (search_ == nullptr) return;
         ShowTab(kTabSearch);
         search_->Bar()->KeywordBox()->setFocus();
         search_->Bar()->KeywordBox()->lineEdit()->selectAll();
       },
       false},
  };
  for (const Key& k : keys) {
    auto* shortcut = new QShortcut(k.keys, this);
    // connect() stores its own copy of the function, so the table may go out of scope when this
    // method ends.
    connect(shortcut, &QShortcut::activated, this, k.run);
    // The player's keys are free for the other tabs (page scrolling, list moves, typing).
    if (k.cinemaOnly) {
      // Off until RefreshTabButtons finds the Cinema frame in front; enabled here, Space or the
      // arrows would be taken from the other tabs.
      shortcut->setEnabled(false);
      cinemaKeys_.push_back(shortcut);
    }
  }
}

void CMainFrame::CreateVolumeKeys() {
  // Up and Down keep moving the playlist's selection; in the player area they set the volume.
  cinema_->Right()->setFocusPolicy(Qt::ClickFocus);
  // A click must be able to give these widgets the focus, because the shortcuts below depend on
  // where the focus is.
  cinema_->Hall()->setFocusPolicy(Qt::ClickFocus);
  for (const auto& [key, steps] : {std::pair{Qt::Key_Up, 1}, std::pair{Qt::Key_Down, -1}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), cinema_->Right());
    // With this context the key acts while Right() or a child of it has the focus. The default,
    // window-wide context would take Up and Down from the playlist too.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // `steps = steps` makes a plain copy, since before C++20 a lambda cannot capture a structured
    // binding by name.
    connect(shortcut, &QShortcut::activated, this,
            [this, steps = steps] { playerBar_->StepVolume(steps); });
  }
}

void CMainFrame::PlayPause() {
  if (cinema_ == nullptr || !cinema_->HasPlayers()) return;
  // An open video wins over audio. When neither is open this picks the audio player, and the
  // IsOpen() test below ends the call.
  MediaPlayer& player = cinema_->Video().IsOpen() ? static_cast<MediaPlayer&>(cinema_->Video())
                                                  : static_cast<MediaPlayer&>(cinema_->Audio());
  if (!player.IsOpen()) return;
  // Sent as a command instead of calling the player, so it takes the same path as the bar's
  // buttons, including the refresh afterwards.
  OnCommand(player.Paused() ? cmd::kPlay : cmd::kPause);
}

void CMainFrame::SeekBy(int milliseconds) {
  if (cinema_ == nullptr || !cinema_->HasPlayers()) return;
  MediaPlayer& player = cinema_->Video().IsOpen() ? static_cast<MediaPlayer&>(cinema_->Video())
                                                  : static_cast<MediaPlayer&>(cinema_->Audio());
  if (!player.IsOpen()) return;
  // Worked out in signed 64 bits and clamped before the cast. At 3000 with -5000 the sum is -2000
  // and becomes 0; in uint32_t it would wrap to 4294965296. At 198000 of 200000 with 5000, 203000
  // becomes 200000.
  const int64_t target = std::clamp<int64_t>(static_cast<int64_t>(player.Position()) + milliseconds,
                                             0, player.Length());
  player.SeekTo(static_cast<uint32_t>(target));
  RefreshPlayerBar();
}

// Asking for the state it is already in does nothing, so `wasMaximized_` is not overwritten by a
// second call while full screen is on.
void CMainFrame::SetFullScreen(bool on) {
  if (on == fullScreen_ || cinema_ == nullptr) return;
  fullScreen_ = on;
  QList<QWidget*> chrome{tabBar_, playerBar_, statusBar(), cinema_->Left()};
  // Picks up tool bars not named above, such as the advertising pane, which may be added long
  // after construction. The contains() test keeps the tab and player bars from being listed twice.
  for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!chrome.contains(bar)) chrome.push_back(bar);
  }
  if (on) {
    // Read before showFullScreen() changes the window state, as it decides how the window comes
    // back.
    wasMaximized_ = isMaximized();
    ShowTab(kTabCinema);
    for (QWidget* w : chrome) w->hide();
    showFullScreen();
  } else {
    for (QWidget* w : chrome) w->show();
    if (wasMaximized_) {
      showMaximized();
    } else {
      showNormal();
    }
  }
  // The video is laid out again last, when the bars have been hidden or shown and the space around
  // the picture has changed.
  if (cinema_->Hall() != nullptr) cinema_->Hall()->LayoutVideo();
}

// The window opens maximised without `app`, without a stored text value, or when restoreGeometry()
// rejects the decoded bytes.
void CMainFrame::ShowRestored() {
  std::optional<StoreValue> geometry;
  if (app_ != nullptr) geometry = app_->Store().Query(kViewStateKey, "Geometry");
  if (geometry && geometry->kind == StoreValue::Kind::Text &&
      restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry->text)))) {
    show();
    return;
  }
  showMaximized();
}

void CMainFrame::SaveViewState() {
  if (app_ == nullptr) return;
  SettingsStore& store = app_->Store();
  if (!store.KeyExists(kViewStateKey)) store.CreateKey(kViewStateKey);
  SettingsStore::Batch batch(store);
  // saveGeometry() gives binary data, so it is kept as base64 text; ShowRestored decodes it the
  // same way.
  store.SetText(kViewStateKey, "Geometry", saveGeometry().toBase64().toStdString());
  if (cinema_ != nullptr && playlistsStarted_)
    store.SetText(kViewStateKey, "Playlist", cinema_->Left()->CurrentName());
  if (library_ != nullptr) {
    if (QTreeWidgetItem* item = library_->Left()->Tree()->currentItem()) {
      // The category is found from the label on the current item. A negative result is not
      // written, so the number stored earlier stays.
      const int category = CLibraryListview_Left::CategoryOfLabel(item->text(0));
      if (category >= 0) store.SetNumber(kViewStateKey, "LibraryCategory", category);
    }
  }
}

// Each value is checked for its kind before use, so a missing entry or one of another type leaves
// the tabs as they opened.
void CMainFrame::RestoreViewState() {
  if (app_ == nullptr) return;
  const SettingsStore& store = app_->Store();
  if (auto name = store.Query(kViewStateKey, "Playlist");
      name && name->kind == StoreValue::Kind::Text && cinema_ != nullptr && playlistsStarted_) {
    CCinema_left* playlist = cinema_->Left();
    const QString text = QString::fromStdString(name->text);
    // Loads when the stored name differs from the current one and the selector still lists it. The
    // name of a playlist that has since gone is ignored, and the current one stays.
    if (text != QString::fromStdString(playlist->CurrentName()) &&
        playlist->Selector()->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) {
      playlist->SetCurrentName(name->text);
      playlist->Load(name->text);
    }
  }
  if (auto category = store.Query(kViewStateKey, "LibraryCategory");
      category && category->kind == StoreValue::Kind::Number && library_ != nullptr) {
    // A number with no item in the tree gives null, and the selection is left alone.
    if (QTreeWidgetItem* item = library_->Left()->Item(static_cast<int>(category->number)))
      library_->Left()->Tree()->setCurrentItem(item);
  }
}

// Sets both players, open or not, so switching between audio and video keeps the same volume and
// mute.
void CMainFrame::ApplyPlayerVolume() {
  if (cinema_ == nullptr || !cinema_->HasPlayers()) return;
  const bool muted = playerBar_->MuteAction()->isChecked();
  for (MediaPlayer* player : {static_cast<MediaPlayer*>(&cinema_->Audio()),
                              static_cast<MediaPlayer*>(&cinema_->Video())}) {
    player->SetVolume(playerBar_->PlayerVolume());
    player->SetMute(muted);
  }
}

void CMainFrame::RefreshTabButtons() {
  // Only the tab in front shows pressed.
  CMyMIDChildWnd* front = FrontFrame();
  const bool cinemaInFront = front != nullptr && front == frames_[kTabCinema];
  for (QShortcut* key : cinemaKeys_) key->setEnabled(cinemaInFront);
  for (int i = 0; i < kTabCount; ++i) {
    // Hidden by the user, not merely by a hidden main window.
    tabBar_->SetTabPressed(i,
                           frames_[i] != nullptr && !frames_[i]->isHidden() && frames_[i] == front);
  }
}

// Works before or after the window is shown: before, it just stores the input and showEvent starts
// the check later.
void CMainFrame::SetUpgradeCheck(UpgradeCheckInput input, UpgradeInfo* info) {
  upgradeCheck_->Configure(std::move(input), info);
  if (shownOnce_) upgradeCheck_->Start();
}

bool CMainFrame::HomeServerReachable() const { return upgradeCheck_->HomeServerReachable(); }

void CMainFrame::showEvent(QShowEvent* event) {
  CTRAYFrameWnd::showEvent(event);
  // Show events come again whenever the window returns from hiding; the flag keeps Shown() and the
  // start of the check to the first one.
  if (!shownOnce_) {
    shownOnce_ = true;
    Trace("CMainFrame shown");
    Q_EMIT Shown();
    upgradeCheck_->Start();
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  CTRAYFrameWnd::closeEvent(event);
  // The base class decides first. When it refuses the close, nothing is saved or stopped and the
  // program runs on.
  if (!event->isAccepted()) return;
  // The view state is saved while the tabs still run. A further close after the shutdown skips
  // this and leaves the stored values as they are.
  if (!tabsShutDown_) SaveViewState();
  // Closing the window ends the program and takes the native windows with it: the tabs save
  // their lists and the players stop first.
  ShutDownTabs();
  // Hidden in the tray the window is not the "last window closed" that ends the event loop.
  QCoreApplication::quit();
}

// QMainWindow takes a null menu to mean none, so a right click on a bar opens nothing.
QMenu* CMainFrame::createPopupMenu() {
  // The bars are fixed: no menu to hide them.
  return nullptr;
}

}  // namespace mirelune
