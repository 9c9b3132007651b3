#include "gui/shell/CMireluneApp.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "core/app/ShutdownSignals.h"
#include "core/common/Trace.h"
#include "core/media/VideoOutput.h"
#include "gui/dialogs/UserMessage.h"
#include "gui/shell/CMainFrame.h"
#include "gui/shell/DesktopSession.h"
#include "gui/shell/FileHandover.h"
#include "gui/shell/QtEventLoopBridge.h"

namespace mirelune {

CMireluneApp::CMireluneApp() = default;

CMireluneApp::~CMireluneApp() { ExitInstance(); }

bool CMireluneApp::InitInstance(const std::string& currentDirectory, const QStringList& files) {
  // Signals are read from the first moment on, so every phase of the start, the "already run"
  // box included, ends on SIGTERM or SIGINT instead of waiting for a click.
  bridge_ = std::make_unique<QtEventLoopBridge>(loop_);
  signals_ =
      std::make_unique<ShutdownSignals>(loop_, [this](int signo) { OnShutdownSignal(signo); });

  SessionOptions options;
  options.currentDirectory = currentDirectory;
  if (session_.Start(options) == EngineSession::StartResult::kAlreadyRunning) {
    // With files to play, the running copy plays them and this one ends without a word.
    if (!files.isEmpty() && FileHandover::Send(FileHandover::DefaultSocketPath(), files)) {
      handedOver_ = true;
      return false;
    }
    ShowUserMessage(nullptr, QString::fromUtf8(AppCore::kAlreadyRunning));
    return false;
  }
  // The engine runs on the window thread's loop: the P2P side, its tick, the torrents that were
  // seeding, the web server and the Transfers list with its jobs.
  for (const std::string& note : session_.StartNotes()) Trace("%s", note.c_str());
  if (quitRequested_) return false;

  // 7. The main window, titled "Mirelune".
  // The video output that suits this display.
  PlayerOptions playerOptions;
  playerOptions.mpv = VideoOutputOptions(
      ReadDisplayFacts(QGuiApplication::platformName().toStdString(), core_.settings.video_output));
  mainFrame_ = std::make_unique<CMainFrame>(loop_, core_.libraryDirectory, nullptr,
                                            std::move(playerOptions));
  mainFrame_->SetWebViewFactory(webViewFactory_);
  mainFrame_->SetAdViewFactory(adViewFactory_);

  // 8-10. The five tabs: Web first and shown, then Library, Cinema, Search and Transfers.
  mainFrame_->OpenTabs(core_.GetHomePage(), session_);
  // 12. Maximised the first time, then as the user left it; the Cinema tab in front.
  mainFrame_->ShowRestored();
  mainFrame_->ShowTab(CMainFrame::kTabCinema);
  // The desktop's side: now playing, the session bus, drops, and the files of later starts.
  desktop_ = std::make_unique<DesktopSession>(*mainFrame_);
  if (core_.Running()) desktop_->ListenForHandover(FileHandover::DefaultSocketPath());
  desktop_->RegisterOnBus();
  if (!files.isEmpty()) {
    QTimer::singleShot(0, desktop_.get(), [this, files] { desktop_->Open(files); });
  }
  // A signal that came while the window was being built closes it as soon as the loop runs.
  if (quitRequested_) QTimer::singleShot(0, mainFrame_.get(), [this] { mainFrame_->close(); });
  return true;
}

void CMireluneApp::OnShutdownSignal(int signo) {
  // SIGTERM and SIGINT close the window exactly as the user would, so everything is saved; a box
  // or dialog that is waiting is dismissed first.
  Trace("signal %d: closing the main window", signo);
  quitRequested_ = true;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  }
  if (mainFrame_) mainFrame_->close();
}

void CMireluneApp::ExitInstance() {
  signals_.reset();
  desktop_.reset();
  mainFrame_.reset();
  session_.Stop();
  bridge_.reset();
}

}  // namespace mirelune
