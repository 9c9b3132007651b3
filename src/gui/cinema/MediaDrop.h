// Files dropped on the main window or named at a start: folders are walked (by name, sub-folders
// included) for media files, a ".m3u" stands for the media files it lists, a picture named on its
// own is shown, ".torrent" files are torrents to open; addresses are kept apart.
#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace mirelune {

struct DroppedItems {
  QStringList media;      // audio and video files and named pictures, in order
  QStringList torrents;   // ".torrent" files
  QStringList addresses;  // http(s), magnet and other addresses that are not local files
};

// Sorts `paths` (local paths or addresses) into what they stand for, in order.
DroppedItems ExpandDropped(const QStringList& paths);

// Accepts file drops (and magnet links dragged as text) on `window`: everything but media files
// is handled wherever it lands, media files only when dropped on `mediaArea` (its descendants
// included).
class MediaDropFilter : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const DroppedItems& items)>;

  MediaDropFilter(QWidget* window, QWidget* mediaArea, Handler handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QWidget* mediaArea_;
  Handler handler_;
};

}  // namespace mirelune
