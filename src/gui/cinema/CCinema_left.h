// The Cinema tab's playlist pane: a selector of named playlists, buttons to save, delete and add
// files, and the rows of the playlist in front. Playlists are ".m3u" files in the application
// directory; their names are kept in the "~myplaylist~" index there. The rows belong to the
// playlist last loaded or saved (ShownName); whatever leaves them (another playlist chosen, a
// save under a new name, a delete, the shut-down) writes them back first when they changed, so
// nothing a user put in a playlist is lost. Nothing here stops what is playing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "gui/dialogs/UserMessage.h"

class QComboBox;
class QToolButton;

namespace mirelune {

class CCinemaListview;
class PlayerSurface;

class CCinema_left : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 100;
  static constexpr const char* kDefaultPlaylist = "default playlist";
  // Button ids.
  static constexpr int kCmdSave = 1087;
  static constexpr int kCmdDelete = 1107;
  static constexpr int kCmdAddFiles = 1003;

  explicit CCinema_left(QWidget* parent = nullptr);

  // Where rows are played; may stay null.
  void SetPlayerSurface(PlayerSurface* surface);
  // Start-up: reads the index from `applicationDirectory`, fills the selector and loads the
  // default playlist.
  void StartUp(const std::filesystem::path& applicationDirectory);
  // Shut-down: writes the shown playlist when its rows changed, and the index.
  void ShutDown();

  CCinemaListview* List() const { return list_; }
  QComboBox* Selector() const { return selector_; }
  QToolButton* Button(int command) const;

  // The text of the selector's edit field.
  std::string CurrentName() const;
  void SetCurrentName(const std::string& name);
  // The playlist names as last read or written.
  const std::vector<std::string>& Names() const { return names_; }
  // The playlist the rows belong to, and whether they changed since it was loaded or saved.
  const std::string& ShownName() const { return shownName_; }
  bool Changed() const { return changed_; }

  // Writes the rows to the playlist file of `name` (previews left out).
  void SaveAs(const std::string& name);
  // Replaces the rows by the playlist file of `name`, which they then belong to. The rows shown
  // before are not written: SwitchTo does that.
  void Load(const std::string& name);
  // Writes the shown playlist when its rows changed.
  void KeepShown();
  // Shows playlist `name`: the rows left are kept first; what plays goes on (its row is found
  // again in the new rows, or it ends there).
  void SwitchTo(const std::string& name);
  // Keeps the shown playlist and shows the default one.
  void SaveAndReset();
  // Closes both players (an image on screen stays).
  void StopPlayers();
  // Selects row 0 and plays it; nothing on an empty list.
  void PlayFirst();

  // The buttons and the selector.
  void OnSave();
  // Asks first; the shown rows are kept when another playlist is deleted.
  void OnDelete();
  // The file dialog (files, pictures, playlists and folders), then AddFiles.
  void OnAddFiles();
  // Appends the audio and video files among `paths` in order: a folder stands for its media
  // files (by name), a playlist file for the files it lists; the last picture among them is
  // shown. True when anything was taken.
  bool AddFiles(const QStringList& paths);
  // For playing from elsewhere (the Library): appends the audio and video files among `paths`
  // that are not rows yet; the row of the first of them, or -1.
  int Enqueue(const QStringList& paths);
  void OnSelectorChosen(int index);

  // Replaces the file dialog of "add files" and the question before a delete (tests).
  void SetFileChooser(std::function<QStringList(QWidget*)> chooser) {
    chooser_ = std::move(chooser);
  }
  void SetAsker(Asker asker) { asker_ = std::move(asker); }

 Q_SIGNALS:
  // Something the user should know went wrong (a playlist that could not be saved).
  void Problem(const QString& text);

 private:
  std::vector<std::string> SelectorEntries() const;
  void WriteIndex();
  void RowsChanged();

  std::filesystem::path directory_;
  std::vector<std::string> names_;
  std::string shownName_;
  bool changed_ = false;
  bool loading_ = false;
  PlayerSurface* surface_ = nullptr;
  QComboBox* selector_;
  QToolButton* save_;
  QToolButton* delete_;
  QToolButton* add_;
  CCinemaListview* list_;
  std::function<QStringList(QWidget*)> chooser_;
  Asker asker_;
};

}  // namespace mirelune
