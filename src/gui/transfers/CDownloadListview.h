// The Transfers list: a view of the job store's rows in the store's order, each with its kind's
// icon, its state image and a progress bar behind the progress text. Its right-click menu and
// double click run the store's commands; it opens a details window per running Gnutella job.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <QPointer>
#include <QStringList>

#include "core/transfers/TransferJobList.h"
#include "gui/dialogs/UserMessage.h"
#include "gui/widgets/CListViewEx.h"

class QMenu;

namespace mirelune {

class CDownloadHostInfo;
class MagnetLinkDialog;
class TorrentFilesDialog;

class CDownloadListview : public CListViewEx, public TransferListObserver {
  Q_OBJECT

 public:
  static constexpr int kTipLineLength = 30;
  // Slots of the combined icons: the state images 0..5 of each kind image.
  static constexpr int kStateSlots = 6;
  // Asks for the torrent files to open; an empty list opens nothing.
  using TorrentChooser = std::function<QStringList(QWidget* parent)>;
  // Asks a yes/no question; true for Yes.
  using Asker = mirelune::Asker;

  // Mirrors the rows `jobs` has now and, once set as its observer, every change.
  explicit CDownloadListview(TransferJobList& jobs, QWidget* parent = nullptr);
  ~CDownloadListview() override;

  TransferJobList& Jobs() const { return jobs_; }

  // TransferListObserver.
  void RowsInserted(int first, int count) override;
  void RowChanged(int row) override;
  void RowsRemoved(int first, int count) override;
  void JobFinished(int row) override;
  void RatesChanged() override;

  // The menu for the row `selected` (-1: none), with or without a row under the cursor; its
  // actions carry their command numbers and act on the rows selected when it was made.
  QMenu* CreateContextMenu(int selected, bool rowUnderCursor);
  // What a double click on `row` does.
  void ActivateRow(int row);
  // The details window of `row`'s job, opened or brought to the front.
  CDownloadHostInfo* OpenDetails(int row);
  // The open details window of a job, or null.
  CDownloadHostInfo* DetailsWindow(uint32_t job) const;
  // Asks for torrent files and hands them to the store; the number of rows added.
  int OpenTorrentFiles();
  void SetTorrentChooser(TorrentChooser chooser) { chooser_ = std::move(chooser); }
  // Who answers "Cancel ... and delete its partial data?" (a message box unless set; with
  // MIRELUNE_NONINTERACTIVE=1 nobody, and nothing is cancelled).
  void SetAsker(Asker asker) { asker_ = std::move(asker); }
  // The question Cancel asks for these rows ("" when no row has partial data to lose).
  QString CancelQuestion(const std::vector<int>& rows) const;
  // The dialog that asks for a magnet link (window-modal, gone when closed); a link it takes
  // becomes a waiting row.
  MagnetLinkDialog* OpenMagnetDialog();
  // The files of a torrent row of several files to choose from (null for other rows).
  TorrentFilesDialog* ChooseFilesDialog(int row);

  // The state image a row shows (TransferRow::StateImage) and its kind's icon image.
  int StateImageOf(int row) const;
  int KindImageOf(int row) const;
  // The part of a progress cell the bar covers for `percent` (empty for -1 and 0).
  static QRect ProgressBarRect(const QRect& cell, int percent);
  static QColor ProgressBarColor();

 Q_SIGNALS:
  // A job's file is now in the library.
  void FileArrived(int row);
  // The rates were sampled again: bytes per second received and sent over every job.
  void TotalsChanged(double down, double up);

 protected:
  QStringList HoverTipLines(int row, int column) const override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CListModelEx::Row MakeRow(const TransferRow& row) const;
  void RunCommand(int command, uint32_t job, const std::vector<uint32_t>& selectedJobs);

  TransferJobList& jobs_;
  TorrentChooser chooser_;
  Asker asker_;
  std::map<uint32_t, QPointer<CDownloadHostInfo>> details_;
};

}  // namespace mirelune
