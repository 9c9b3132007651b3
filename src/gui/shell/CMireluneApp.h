// The application object of the Qt program: start-up in order (single instance, directories,
// settings, P2P controller, main window, tabs) and shutdown in order.
#pragma once

#include <memory>
#include <string>

#include <QStringList>

#include "core/app/AppCore.h"
#include "core/net/EventLoop.h"
#include "core/session/EngineSession.h"
#include "gui/browser/WebTabSetup.h"

namespace mirelune {

class CMainFrame;
class DesktopSession;
class QtEventLoopBridge;
class ShutdownSignals;

class CMireluneApp {
 public:
  CMireluneApp();
  ~CMireluneApp();
  CMireluneApp(const CMireluneApp&) = delete;
  CMireluneApp& operator=(const CMireluneApp&) = delete;

  // The Web tab's view (the program gives the web engine's; unset: a placeholder). Before
  // InitInstance.
  void SetWebViewFactory(WebViewFactory factory) { webViewFactory_ = std::move(factory); }
  void SetAdViewFactory(AdViewFactory factory) { adViewFactory_ = std::move(factory); }
  // Start-up; false ends the process at once (a second copy, or no main window). `files` (local
  // paths made absolute, or addresses) are played once the window is up; a second copy hands
  // them to the first instead, and then HandedOver says so.
  bool InitInstance(const std::string& currentDirectory, const QStringList& files = {});
  // The files went to the copy that already runs: this one ends quietly.
  bool HandedOver() const { return handedOver_; }
  // Shutdown after the main window has closed.
  void ExitInstance();

  AppCore& Core() { return core_; }
  EventLoop& Loop() { return loop_; }
  CMainFrame* MainFrame() { return mainFrame_.get(); }

 private:
  void OnShutdownSignal(int signo);

  EventLoop loop_;
  AppCore core_;
  EngineSession session_{loop_, core_};
  std::unique_ptr<QtEventLoopBridge> bridge_;
  std::unique_ptr<ShutdownSignals> signals_;
  std::unique_ptr<CMainFrame> mainFrame_;
  std::unique_ptr<DesktopSession> desktop_;
  bool quitRequested_ = false;
  bool handedOver_ = false;
  WebViewFactory webViewFactory_;
  AdViewFactory adViewFactory_;
};

}  // namespace mirelune
