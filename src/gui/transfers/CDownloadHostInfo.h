// The "Download Details" window of one transfer job: the file name at the top and below it the
// hosts of the job's download (or the torrent's peers) with what each is doing, refreshed every
// two seconds. Modeless; one per job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "core/app/HostRecord.h"

class QLabel;

namespace mirelune {

class CListViewEx;

class CDownloadHostInfo : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  static constexpr int kListTop = 40;
  // The job's hosts now; empty when it has none.
  using HostSource = std::function<std::vector<HostRecord>()>;

  // Deletes itself when closed.
  CDownloadHostInfo(const QString& fileName, HostSource hosts, QWidget* parent = nullptr);
  ~CDownloadHostInfo() override;

  // The cells of host number `number` (1-based) of the list.
  static std::vector<std::string> HostCells(int number, const HostRecord& host);

  // Lists the hosts anew.
  void Refresh();
  QLabel* NameLabel() const { return name_; }
  CListViewEx* Hosts() const { return list_; }
  bool Refreshing() const { return timer_.isActive(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  HostSource hosts_;
  QLabel* name_;
  CListViewEx* list_;
  QTimer timer_;
};

}  // namespace mirelune
