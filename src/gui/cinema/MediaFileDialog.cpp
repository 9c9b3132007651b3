/*
 * Runs a modal file picker whose Add button also takes folders. The dialog's accept step decides
 * whether the selection holds a folder and, if so, stores it and closes by itself; otherwise the
 * stock file dialog finishes the job.
 */
#include "gui/cinema/MediaFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace mirelune {

namespace {

const char* const kFilters =
    "Media, pictures and playlists (*.mp3 *.ogg *.flac *.opus *.m4a *.aac *.wav *.wma *.mid "
    "*.midi *.rmi *.mp4 *.mkv *.webm *.mov *.avi *.mpeg *.mpg *.wmv *.m4v *.ogv *.flv *.asf *.dat "
    "*.jpg *.jpeg *.png *.gif *.bmp *.tif *.tiff *.webp *.m3u *.m3u8);;"
    "Audio File (*.mp3 *.ogg *.flac *.opus *.m4a *.aac *.wav *.mid *.midi *.wma *.rmi);;"
    "Video File  (*.mp4 *.mkv *.webm *.mov *.mpeg *.mpg *.avi *.dat *.asf *.wmv *.m4v *.ogv "
    "*.flv);;"
    "Picture (*.jpg *.jpeg *.png *.gif *.bmp *.tif *.tiff *.webp);;"
    "Playlist (*.m3u *.m3u8);;"
    "All Files(*.*) (*)";

// The dialog's own widgets (the same on every desktop), so that a folder can be the answer.
class Dialog : public QFileDialog {
 public:
  explicit Dialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    // Browsing only: renaming, deleting and creating folders are switched off.
    setOption(QFileDialog::ReadOnly);
    setFileMode(QFileDialog::ExistingFiles);
    setNameFilter(QString::fromLatin1(kFilters));
    setLabelText(QFileDialog::Accept, QStringLiteral("&Add"));
    setWindowTitle(QStringLiteral("Add to the playlist"));
  }
  QStringList Chosen() const { return folders_.isEmpty() ? selectedFiles() : folders_; }

 protected:
  void accept() override {
    const QStringList chosen = selectedFiles();
    bool folder = false;
    for (const QString& path : chosen) {
      const QFileInfo info(path);
      // A name that does not exist goes to the base class, which reports it and keeps the dialog
      // open.
      if (!info.exists()) return QFileDialog::accept();
      folder = folder || info.isDir();
    }
    if (!folder) return QFileDialog::accept();
    // The whole selection is kept, files included: a folder plus one song gives two paths.
    folders_ = chosen;
    // Skips QFileDialog::accept, which would enter the folder instead of closing.
    QDialog::accept();
  }

 private:
  QStringList folders_;
};

}  // namespace

QStringList ChooseMediaFiles(QWidget* parent) {
  Dialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Chosen();
}

}  // namespace mirelune
