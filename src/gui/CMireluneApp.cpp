#include "gui/CMireluneApp.h"

#include <QApplication>
#include <QDialog>

#include "core/app/ShutdownSignals.h"
#include "core/common/Trace.h"
#include "core/gnutella/CGnuDoc.h"
#include "gui/CMainFrame.h"
#include "gui/QtEventLoopBridge.h"
#include "gui/UserMessage.h"

namespace mirelune {

CMireluneApp::CMireluneApp() = default;

CMireluneApp::~CMireluneApp() { ExitInstance(); }

bool CMireluneApp::InitInstance(const std::string& currentDirectory) {
  if (core_.Start(currentDirectory) == AppCore::StartResult::AlreadyRunning) {
    ShowUserMessage(nullptr, QString::fromUtf8(AppCore::kAlreadyRunning));
    return false;
  }

  bridge_ = std::make_unique<QtEventLoopBridge>(loop_);
  // The P2P side opens its listening socket on the window thread's loop, with the announced
  // address and port already set; the search bar's timer ticks it once a second.
  if (CGnuDoc* doc = core_.GnuDoc()) doc->AttachLoop(loop_);

  // 7. The main window, titled "Mirelune".
  mainFrame_ = std::make_unique<CMainFrame>(loop_, core_.libraryDirectory);

  // SIGTERM and SIGINT close the window exactly as the user would, so everything is saved.
  signals_ = std::make_unique<ShutdownSignals>(loop_, [this](int signo) {
    Trace("signal %d: closing the main window", signo);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
    if (mainFrame_) mainFrame_->close();
  });

  // 8-10. The five tabs: Web first and shown, then Library, Cinema, Search and Transfers.
  mainFrame_->OpenTabs(core_.GetHomePage(), &core_);
  // 12. Maximised, with the Cinema tab in front.
  mainFrame_->showMaximized();
  mainFrame_->ShowTab(CMainFrame::kTabCinema);
  return true;
}

void CMireluneApp::ExitInstance() {
  signals_.reset();
  mainFrame_.reset();
  core_.Stop();
  bridge_.reset();
}

}  // namespace mirelune
