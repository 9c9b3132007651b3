/*
 * Shows the hosts of one download in a window that refreshes itself. On each timer tick Refresh
 * asks the callback for the current hosts, turns each into a row of text cells and an icon, and
 * replaces the model's rows as a whole. Closing stops the timer and deletes the window.
 */
#include "gui/transfers/CDownloadHostInfo.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>

#include "gui/widgets/CListViewEx.h"
#include "gui/transfers/TransferIcons.h"

namespace mirelune {

namespace {

constexpr int kMargin = 8;
// Host statuses 0 (idle), 1 (downloading) and 2 (trying) index the icons.
constexpr int kIdleIcon = 0;

}  // namespace

CDownloadHostInfo::CDownloadHostInfo(const QString& fileName, HostSource hosts, QWidget* parent)
    : QDialog(parent),
      hosts_(std::move(hosts)),
      name_(new QLabel(fileName, this)),
      list_(new CListViewEx(this)) {
  setWindowTitle(QStringLiteral("Download Details"));
  setObjectName(QStringLiteral("DownloadDetails"));
  // Because of this the window must be created with new, and pointers to it dangle after a close.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  name_->setObjectName(QStringLiteral("fileName"));
  // Keeps a file name that contains markup from being rendered as rich text.
  name_->setTextFormat(Qt::PlainText);
  list_->horizontalHeader()->setSectionsClickable(false);
  // The order matters: Refresh uses the host status itself as the index into these icons.
  list_->Model()->SetIcons({HostStatusIcon(0), HostStatusIcon(HostRecord::kDownloading),
                            HostStatusIcon(HostRecord::kTrying)});
  list_->SetColumns({
      {QStringLiteral("ID"), 70, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("HostIP"), 150, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Size"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Speed"), 100, Qt::AlignRight, SortType::Number},
      {QStringLiteral("Status"), 100, Qt::AlignLeft, SortType::Text},
      {QStringLiteral("Peer"), 200, Qt::AlignLeft, SortType::Text},
  });
  // 720 is the sum of the column widths below the name (70 + 150 + 3 * 100 + 200), so a changed
  // column needs a change here.
  resize(720 + 2 * kMargin + 20, 320);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &CDownloadHostInfo::Refresh);
  timer_.start();
  // Fills the list at once instead of after the first interval.
  Refresh();
}

CDownloadHostInfo::~CDownloadHostInfo() = default;

// For example, number 3 with a speed of 512 gives "No 3." and "512 Bytes/s". Any status other than
// downloading or trying leaves the status cell empty.
std::vector<std::string> CDownloadHostInfo::HostCells(int number, const HostRecord& host) {
  std::string status;
  if (host.status == HostRecord::kDownloading) {
    status = "downloading...";
  } else if (host.status == HostRecord::kTrying) {
    status = "trying...";
  }
  return {"No " + std::to_string(number) + ".",
          host.address,
          std::to_string(host.sizeKb) + " KB",
          std::to_string(host.speed) + " Bytes/s",
          std::move(status),
          host.client};
}

void CDownloadHostInfo::Refresh() {
  const std::vector<HostRecord> hosts = hosts_ ? hosts_() : std::vector<HostRecord>();
  std::vector<CListModelEx::Row> rows;
  rows.reserve(hosts.size());
  int number = 0;
  for (const HostRecord& host : hosts) {
    CListModelEx::Row row;
    row.cells = HostCells(++number, host);
    // An unexpected status falls back to the idle icon, so the index stays within the three icons
    // set in the constructor.
    row.icon = host.status == HostRecord::kDownloading || host.status == HostRecord::kTrying
                   ? host.status
                   : kIdleIcon;
    rows.push_back(std::move(row));
  }
  list_->Model()->Reset(std::move(rows));
}

void CDownloadHostInfo::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  name_->setGeometry(kMargin, kMargin, width() - 2 * kMargin, kListTop - 2 * kMargin);
  list_->setGeometry(kMargin, kListTop, width() - 2 * kMargin, height() - kListTop - kMargin);
}

void CDownloadHostInfo::closeEvent(QCloseEvent* event) {
  // Deletion on close is deferred to the event loop; stopping here keeps a tick from calling the
  // host source in between.
  timer_.stop();
  QDialog::closeEvent(event);
}

}  // namespace mirelune
