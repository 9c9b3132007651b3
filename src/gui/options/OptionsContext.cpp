/*
 * Gives the options pages their messages, directory choice and "set.dat" path, using a supplied
 * callback or path first and the built-in behaviour otherwise.
 */
#include "gui/options/OptionsContext.h"

#include <cstdio>

#include <QFileDialog>
#include <QMessageBox>

#include "core/settings/Directories.h"
#include "gui/dialogs/UserMessage.h"

namespace mirelune {

void OptionsContext::Inform(QWidget* parent, const QString& text, const QString& title) const {
  if (inform) {
    inform(text, title);
    return;
  }
  // Only titled texts are warnings; untitled ones take the common message route.
  if (title.isEmpty()) {
    ShowUserMessage(parent, text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  // The text has already gone to stderr, so a non-interactive run still reports it without
  // blocking on a box.
  if (!NonInteractive()) QMessageBox::warning(parent, title, text);
}

QString OptionsContext::ChooseDirectory(QWidget* parent, const QString& title,
                                        const QString& start) const {
  if (chooseDirectory) return chooseDirectory(parent, title, start);
  // Without a user the result is empty, which callers treat as cancelled.
  if (NonInteractive()) return {};
  return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

std::filesystem::path OptionsContext::SetDatFile() const {
  if (!setDatFile.empty()) return setDatFile;
  std::string dir = CurrentDirectory();
  return dir.empty() ? std::filesystem::path("set.dat") : std::filesystem::path(dir) / "set.dat";
}

}  // namespace mirelune
