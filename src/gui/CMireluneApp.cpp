#include "gui/CMireluneApp.h"

#include <QApplication>
#include <QDialog>

#include "core/app/ShutdownSignals.h"
#include "core/common/Trace.h"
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

  mainFrame_ = std::make_unique<CMainFrame>();

  // SIGTERM and SIGINT close the window exactly as the user would, so everything is saved.
  signals_ = std::make_unique<ShutdownSignals>(loop_, [this](int signo) {
    Trace("signal %d: closing the main window", signo);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
    if (mainFrame_) mainFrame_->close();
  });

  mainFrame_->showMaximized();
  return true;
}

void CMireluneApp::ExitInstance() {
  signals_.reset();
  mainFrame_.reset();
  core_.Stop();
  bridge_.reset();
}

}  // namespace mirelune
