// The Cinema tab's playlist pane: a selector of named playlists, buttons to save, delete and add
// files, and the rows of the current playlist. Playlists are ".m3u" files in the application
// directory; their names are kept in the "~myplaylist~" index there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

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
  // Shut-down: saves the current playlist under the current name and writes the index.
  void ShutDown();

  CCinemaListview* List() const { return list_; }
  QComboBox* Selector() const { return selector_; }
  QToolButton* Button(int command) const;

  // The text of the selector's edit field.
  std::string CurrentName() const;
  void SetCurrentName(const std::string& name);
  // The playlist names as last read or written.
  const std::vector<std::string>& Names() const { return names_; }

  // Writes the rows to the playlist file of `name` (previews left out).
  void SaveAs(const std::string& name);
  // Replaces the rows by the playlist file of `name`.
  void Load(const std::string& name);
  // Saves the current playlist when it has a name and rows, then starts an empty default one.
  void SaveAndReset();
  // Closes both players (an image on screen stays).
  void StopPlayers();
  // Selects row 0 and plays it; nothing on an empty list.
  void PlayFirst();

  // The buttons and the selector.
  void OnSave();
  void OnDelete();
  void OnAddFiles();
  // Appends the audio and video files among `paths`, in order.
  void AddFiles(const QStringList& paths);
  void OnSelectorChosen(int index);

  // Replaces the file dialog of "add files" (tests).
  void SetFileChooser(std::function<QStringList(QWidget*)> chooser) {
    chooser_ = std::move(chooser);
  }

 Q_SIGNALS:
  // Something the user should know went wrong (a playlist that could not be saved).
  void Problem(const QString& text);

 private:
  std::vector<std::string> SelectorEntries() const;
  void WriteIndex();

  std::filesystem::path directory_;
  std::vector<std::string> names_;
  PlayerSurface* surface_ = nullptr;
  QComboBox* selector_;
  QToolButton* save_;
  QToolButton* delete_;
  QToolButton* add_;
  CCinemaListview* list_;
  std::function<QStringList(QWidget*)> chooser_;
};

}  // namespace mirelune
