#include "gui/transfers/CViewTransfers.h"

#include <chrono>

#include <QLabel>
#include <QUrl>

#include "core/search/MediaKind.h"
#include "core/search/NameText.h"
#include "core/transfers/TransferController.h"
#include "core/transfers/TransferFormat.h"
#include "gui/cinema/PlayerSurface.h"
#include "gui/transfers/CDownloadBottom.h"
#include "gui/transfers/CDownloadListview.h"

namespace mirelune {

namespace {

// The playlist row given to the players for a file that is not in the playlist: far past any
// row, so that "next" and "previous" at its end find none and the player closes.
constexpr int kNotInPlaylist = 1 << 30;

}  // namespace

CViewTransfers::CViewTransfers(TransfersSetup setup, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), ownedController_(std::move(setup.ownedController)) {
  setObjectName(QStringLiteral("TransfersView"));
  TransferController* controller =
      setup.controller != nullptr ? setup.controller : ownedController_.get();
  if (setup.jobs != nullptr) {
    jobs_ = setup.jobs;
  } else {
    ownedJobs_ = std::make_unique<TransferJobList>(*setup.loop, controller, std::move(setup.paths),
                                                   setup.threadsDownload, setup.timing);
    jobs_ = ownedJobs_.get();
  }
  list_ = new CDownloadListview(*jobs_, this);
  uploads_ = setup.uploads;
  bottom_ = new CDownloadBottom(std::move(setup.uploads), this);
  addWidget(list_);
  addWidget(bottom_);
  setChildrenCollapsible(false);
  list_->setMinimumHeight(kTopMinimumHeight);
  setStretchFactor(0, 4);
  setStretchFactor(1, 1);
  setSizes({400, 100});
  connect(list_, &CDownloadListview::FileArrived, this, &CViewTransfers::FileArrived);
  connect(list_, &CDownloadListview::TotalsChanged, this, [this](double down, double up) {
    if (uploads_) uploadRate_.Sample(uploads_(), std::chrono::steady_clock::now());
    if (ratesLabel_ != nullptr) ratesLabel_->setText(RatesText());
    Q_EMIT RatesChanged(down, up + uploadRate_.Rate());
  });
  jobs_->SetObserver(list_);
  if (ownedJobs_) jobs_->Start();
}

CViewTransfers::~CViewTransfers() {
  // The status bar's figures go with the list they are about.
  delete ratesLabel_.data();
  ShutDown();
  // The store goes while the list that watches it and the P2P side it drives are still there.
  ownedJobs_.reset();
}

void CViewTransfers::ShutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (ownedJobs_) {
    jobs_->Shutdown();
    return;
  }
  // Its owner's list runs on until the owner stops it: it no longer reports to this view.
  jobs_->SetObserver(nullptr);
  jobs_->SetOpener(nullptr);
}

QString CViewTransfers::RatesText() const {
  auto rate = [](double bytesPerSecond) {
    const std::string text = FormatRate(bytesPerSecond);
    return QString::fromStdString(text.empty() ? "0 B/s" : text);
  };
  return QStringLiteral("Down %1  Up %2")
      .arg(rate(jobs_->TotalDownRate()), rate(jobs_->TotalUpRate() + uploadRate_.Rate()));
}

QLabel* CViewTransfers::RatesLabel() {
  if (ratesLabel_ == nullptr) {
    ratesLabel_ = new QLabel(RatesText());
    ratesLabel_->setObjectName(QStringLiteral("TransferRates"));
  }
  return ratesLabel_;
}

std::function<void(const std::string&)> MakeLibraryOpener(LibraryOpenTargets targets) {
  return [targets = std::move(targets)](const std::string& name) {
    const std::filesystem::path path =
        name.empty() ? targets.libraryDirectory : targets.libraryDirectory / name;
    const MediaKind kind = name.empty() ? kMediaNone : MediaKindOf(name);
    PlayerSurface* surface = targets.surface;
    if (surface != nullptr && kind == kMediaImage) {
      surface->RebuildImageList();
      surface->ShowImage(name);
    } else if (surface != nullptr && (kind == kMediaAudio || kind == kMediaVideo)) {
      surface->StopAll();
      if (kind == kMediaAudio) {
        surface->PlayAudio(path.string(), kNotInPlaylist);
      } else {
        surface->PlayVideo(path.string(), kNotInPlaylist);
      }
    } else {
      // A downloaded launcher or program would be run by the desktop's "open": its folder
      // opens instead, and the user decides.
      std::error_code ec;
      const std::filesystem::file_status status = std::filesystem::status(path, ec);
      const auto exec = std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                        std::filesystem::perms::others_exec;
      const bool executable = !ec && std::filesystem::is_regular_file(status) &&
                              (status.permissions() & exec) != std::filesystem::perms::none;
      const bool runnable =
          !name.empty() && (Lower(path.extension().string()) == ".desktop" || executable);
      const std::filesystem::path target = runnable ? path.parent_path() : path;
      if (targets.desktopOpen)
        targets.desktopOpen(QUrl::fromLocalFile(QString::fromStdString(target.string())));
      return;
    }
    if (targets.showCinema) targets.showCinema();
  };
}

}  // namespace mirelune
