// What the options pages are given besides the application: how messages show, how a directory
// is chosen, where "set.dat" goes and the running engine session. Tests replace the first two so
// nothing waits for a click.
#pragma once

#include <filesystem>
#include <functional>

#include <QString>

class QWidget;

namespace mirelune {

class EngineSession;
class TorrentList;

// What a page says before anything is applied: an empty message when it may be applied,
// otherwise why not and the field to correct.
struct PageProblem {
  QString message;
  QWidget* field = nullptr;
  bool Refused() const { return !message.isEmpty(); }
};

struct OptionsContext {
  // Shows a fixed text (and a title for warnings); empty: a message box.
  std::function<void(const QString& text, const QString& title)> inform;
  // Asks for a directory; the empty text when none was chosen. Empty: Qt's folder picker.
  std::function<QString(QWidget* parent, const QString& title, const QString& start)>
      chooseDirectory;
  // Empty: "set.dat" in the process's current directory.
  std::filesystem::path setDatFile;
  // The session's torrents, which the pages show and change; null: none run.
  TorrentList* torrents = nullptr;
  // The program's session, whose remote control the pages start and stop; null: the values
  // wait for the next start.
  EngineSession* session = nullptr;

  void Inform(QWidget* parent, const QString& text, const QString& title = {}) const;
  QString ChooseDirectory(QWidget* parent, const QString& title, const QString& start) const;
  std::filesystem::path SetDatFile() const;
};

}  // namespace mirelune
