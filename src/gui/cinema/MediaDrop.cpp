#include "gui/cinema/MediaDrop.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "core/media/PlaylistFile.h"
#include "core/search/MediaKind.h"

namespace mirelune {

namespace {

namespace fs = std::filesystem;

// Deeper than any real media tree; a folder linked into itself ends here.
constexpr int kMaxFolderDepth = 32;

// `extension` must be lower case with its dot, since only the path's side is lowered: "LIST.M3U"
// matches ".m3u".
bool HasExtension(const fs::path& path, const char* extension) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == extension;
}

bool IsMedia(const std::string& path) {
  const MediaKind kind = MediaKindOf(path);
  return kind == kMediaAudio || kind == kMediaVideo;
}

void AddFile(const fs::path& file, DroppedItems& items) {
  const std::string path = file.string();
  if (HasExtension(file, ".torrent")) {
    items.torrents.push_back(QString::fromStdString(path));
  } else if (HasExtension(file, ".m3u") || HasExtension(file, ".m3u8")) {
    // As any player writes it: relative lines are the playlist's neighbours.
    for (const std::string& listed : PlaylistFile::ReadListed(file))
      items.media.push_back(QString::fromStdString(listed));
  } else if (IsMedia(path) || MediaKindOf(path) == kMediaImage) {
    // A picture named on its own is shown; in a folder only media files count.
    items.media.push_back(QString::fromStdString(path));
  }
}

// The media files of a folder, by name; sub-folders where their names sort.
void AddFolder(const fs::path& folder, int depth, DroppedItems& items) {
  // The dropped folder itself is depth 0, so folders at depth 32 are still read and those below
  // are not.
  if (depth > kMaxFolderDepth) return;
  std::error_code ec;
  std::vector<fs::path> entries;
  // A folder that cannot be opened yields no entries; an error midway ends the walk but keeps what
  // was collected.
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Directory order is unspecified, so the names are sorted before use. The order is by character,
  // not by number: "10.mp3" comes before "2.mp3".
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const fs::path& entry : entries) {
    // Follows symbolic links, which is how a folder can contain itself and why the depth is
    // limited.
    if (fs::is_directory(entry, ec)) {
      AddFolder(entry, depth + 1, items);
    } else if (fs::is_regular_file(entry, ec) && IsMedia(entry.string())) {
      // Inside a folder only media files count: its playlists and torrents are left alone.
      items.media.push_back(QString::fromStdString(entry.string()));
    }
  }
}

// A magnet link dragged as plain text (from a page or an editor), not as an address.
QString MagnetText(const QMimeData* data) {
  // Data with URLs is left to LocalPaths, so a magnet link that comes as both is not handled
  // twice.
  if (data->hasUrls() || !data->hasText()) return {};
  const QString text = data->text().trimmed();
  return text.startsWith(QStringLiteral("magnet:"), Qt::CaseInsensitive) ? text : QString();
}

QStringList LocalPaths(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls)
    paths.push_back(url.isLocalFile() ? url.toLocalFile() : url.toString());
  return paths;
}

}  // namespace

DroppedItems ExpandDropped(const QStringList& paths) {
  DroppedItems items;
  for (const QString& item : paths) {
    const QUrl url(item);
    QString local = item;
    if (url.isLocalFile()) {
      local = url.toLocalFile();
    } else if (!item.startsWith(QLatin1Char('/'))) {
      items.addresses.push_back(item);
      continue;
    }
    const fs::path path = local.toStdString();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      AddFolder(path, 0, items);
    } else if (fs::is_regular_file(path, ec)) {
      AddFile(path, items);
    }
  }
  return items;
}

// The filter is a child of `window` and goes away with it; `window` must not be null, while a null
// `mediaArea` means media files are never taken.
MediaDropFilter::MediaDropFilter(QWidget* window, QWidget* mediaArea, Handler handler)
    : QObject(window), window_(window), mediaArea_(mediaArea), handler_(std::move(handler)) {
  window_->setAcceptDrops(true);
  window_->installEventFilter(this);
}

bool MediaDropFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      // Enter and move events both derive from QDropEvent, so one cast serves. Returning false
      // leaves drags of other data to the window's normal handling.
      if (!drag->mimeData()->hasUrls() && MagnetText(drag->mimeData()).isEmpty()) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString magnet = MagnetText(drop->mimeData());
      if (!drop->mimeData()->hasUrls() && magnet.isEmpty()) return false;
      DroppedItems items = ExpandDropped(magnet.isEmpty() ? LocalPaths(drop->mimeData()->urls())
                                                          : QStringList{magnet});
      // What is on top where it landed: another tab over the media area does not count.
      QWidget* target = window_->childAt(drop->position().toPoint());
      const bool onMedia = mediaArea_ != nullptr && target != nullptr &&
                           (target == mediaArea_ || mediaArea_->isAncestorOf(target));
      // Torrents and addresses stay. The handler still runs when this leaves all lists empty.
      if (!onMedia) items.media.clear();
      drop->acceptProposedAction();
      if (handler_) handler_(items);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mirelune
