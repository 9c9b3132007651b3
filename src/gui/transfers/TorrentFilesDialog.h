// Lets the user choose which files of a torrent of several files are fetched: one checkable row
// per file with its size and how much of it is here. OK hands every changed choice to the
// setter; at least one file must stay chosen.
#pragma once

#include <functional>
#include <vector>

#include <QDialog>

#include "core/bittorrent/TorrentFileInfo.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace mirelune {

class TorrentFilesDialog : public QDialog {
  Q_OBJECT

 public:
  // Wants or skips file `index`; false when the torrent no longer takes the choice.
  using Setter = std::function<bool(size_t index, bool wanted)>;

  TorrentFilesDialog(const QString& torrentName, std::vector<TorrentFileInfo> files,
                     Setter setter, QWidget* parent = nullptr);

  // OK: the changed choices go to the setter and the dialog closes, or the reason shows.
  void accept() override;

  QTreeWidget* Files() const { return list_; }
  QLabel* Error() const { return error_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  std::vector<TorrentFileInfo> files_;
  Setter setter_;
  QTreeWidget* list_;
  QLabel* error_;
  QPushButton* ok_;
};

}  // namespace mirelune
