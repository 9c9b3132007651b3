// The Transfers tab's view: the Transfers list above (four fifths) and the uploads pane below.
// It owns the job store (and the P2P side it drives, when it is given one to keep), starts it
// once the list watches it and shuts it down before the P2P side goes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSplitter>

#include "core/gtransfer/UploadList.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/TransferJobList.h"
#include "core/transfers/UploadRateMeter.h"

class QLabel;
class QUrl;

namespace mirelune {

class CDownloadBottom;
class CDownloadListview;
class EventLoop;
class PlayerSurface;

struct TransfersSetup {
  EventLoop* loop = nullptr;
  // The P2P side; null: none (Gnutella and torrent jobs do nothing). `ownedController`, when
  // set, is kept as long as the store and used when `controller` is null.
  TransferController* controller = nullptr;
  std::unique_ptr<TransferController> ownedController;
  TransferPaths paths;
  int threadsDownload = 1;
  TransferTiming timing;
  // The P2P side's uploads; empty: no uploads are listed.
  std::function<std::vector<UploadInfo>()> uploads;
  // A list made and started by its owner (the engine session), which shuts it down and outlives
  // the view; null: the view makes its own from the fields above.
  TransferJobList* jobs = nullptr;
};

class CViewTransfers : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kTopMinimumHeight = 100;

  // `setup.loop` must be set. Creates the store and starts it, unless `setup.jobs` gives one.
  explicit CViewTransfers(TransfersSetup setup, QWidget* parent = nullptr);
  // ShutDown() when it has not run.
  ~CViewTransfers() override;

  TransferJobList& Jobs() { return *jobs_; }
  CDownloadListview* List() const { return list_; }
  CDownloadBottom* Bottom() const { return bottom_; }
  // Stops the store's schedulers and workers and saves the list (a list of its own; one its
  // owner gave only stops reporting to the view); once.
  void ShutDown();
  // "Down 1.2 MB/s  Up 30.0 KB/s": the totals over every job and every upload of the shared
  // files, as the status bar shows them.
  QString RatesText() const;
  // A label that follows RatesText, for the main window's status bar (which takes it over);
  // made on the first call.
  QLabel* RatesLabel();

 Q_SIGNALS:
  // A job's file is now in the library.
  void FileArrived();
  // The totals were sampled again (bytes per second; up counts the shared files' uploads).
  void RatesChanged(double down, double up);

 private:
  std::unique_ptr<TransferController> ownedController_;
  std::unique_ptr<TransferJobList> ownedJobs_;
  TransferJobList* jobs_ = nullptr;
  CDownloadListview* list_;
  CDownloadBottom* bottom_;
  QPointer<QLabel> ratesLabel_;
  std::function<std::vector<UploadInfo>()> uploads_;
  UploadRateMeter uploadRate_;
  bool shutDown_ = false;
};

// How the Transfers list opens a library file given its relative name: "" opens the library
// directory, images show in the Cinema tab's image viewer, audio and video play in its players
// (stopped first), anything else goes to the desktop's "open".
struct LibraryOpenTargets {
  std::filesystem::path libraryDirectory;
  PlayerSurface* surface = nullptr;  // null: media go to the desktop too
  std::function<void(const QUrl&)> desktopOpen;
  std::function<void()> showCinema;  // brings the Cinema tab to the front; may be empty
};
std::function<void(const std::string&)> MakeLibraryOpener(LibraryOpenTargets targets);

}  // namespace mirelune
