// The Mirelune program.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include <QApplication>

#include "core/app/ShutdownSignals.h"
#include "core/app/Version.h"
#include "core/common/StandardDescriptors.h"
#include "core/settings/Directories.h"
#include "gui/shell/CMireluneApp.h"
#include "gui/shell/FileHandover.h"
#include "gui/shell/WebTabLoader.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", mirelune::kProgramName, mirelune::kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: mirelune [--version] [FILE|FOLDER|URL...]\n");
      return 0;
    }
  }

  // Started with standard input or output closed, the X connection or a socket would take the
  // number and be read or written as if it were the terminal.
  mirelune::GuardStandardDescriptors();
  // Before any thread exists, so every thread inherits the mask.
  mirelune::ShutdownSignals::BlockInThisProcess();
  // Taken before Qt changes the working directory or anything else.
  std::string startDirectory = mirelune::CurrentDirectory();

  // The web engine's sandbox cannot run as root; there it runs without one (as the engine itself
  // insists), everywhere else with it.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // No OpenGL context shared with the web engine yet: made now, it would load the OpenGL driver
  // at every start; the web module makes it when it starts the engine.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Mirelune"));
  QApplication::setApplicationVersion(QString::fromUtf8(mirelune::kVersionText));
  // Number parsing in C libraries (libmpv among them) expects the C locale.
  std::setlocale(LC_NUMERIC, "C");

  // Files and addresses to play; Qt has taken its own options out of the arguments by now.
  QStringList files;
  {
    const QStringList arguments = QApplication::arguments();
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
      const QString& a = arguments[i];
      if (!optionsEnd && a == QStringLiteral("--")) {
        optionsEnd = true;
      } else if (optionsEnd || !a.startsWith(QLatin1Char('-'))) {
        files.push_back(a);
      }
    }
    files =
        mirelune::FileHandover::AbsoluteArguments(files, QString::fromStdString(startDirectory));
  }

  mirelune::CMireluneApp theApp;
  // The web engine is a module of its own, loaded when a web view is first wanted.
  theApp.SetWebViewFactory(mirelune::WebTabLoader::BrowserFactory());
  theApp.SetAdViewFactory(mirelune::WebTabLoader::AdFactory());
  if (!theApp.InitInstance(startDirectory, files)) return theApp.HandedOver() ? 0 : 1;
  int status = QApplication::exec();
  theApp.ExitInstance();
  return status;
}
