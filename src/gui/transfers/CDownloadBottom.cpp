/*
 * Shows the list of current uploads, pulled from a callback each time the timer fires. The list
 * stays unfilled until the first tick unless Refresh is called sooner.
 */
#include "gui/transfers/CDownloadBottom.h"

#include <algorithm>

#include <QLabel>

#include "gui/library/CShared_listview.h"

namespace mirelune {

namespace {

constexpr int kMargin = 4;

}  // namespace

CDownloadBottom::CDownloadBottom(UploadSource uploads, QWidget* parent)
    : QWidget(parent),
      uploads_(std::move(uploads)),
      label_(new QLabel(QStringLiteral("Upload:"), this)),
      list_(new CShared_listview(this)) {
  setObjectName(QStringLiteral("DownloadBottom"));
  label_->move(kMargin, kMargin);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &CDownloadBottom::Refresh);
  timer_.start();
}

void CDownloadBottom::Refresh() {
  // Without a source an empty list is shown.
  list_->ShowUploads(uploads_ ? uploads_() : std::vector<UploadInfo>());
}

void CDownloadBottom::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  label_->setGeometry(kMargin, kMargin, width() - 2 * kMargin, kListTop - 2 * kMargin);
  // A pane lower than kListTop would otherwise give the list a negative height.
  list_->setGeometry(0, kListTop, width(), std::max(0, height() - kListTop));
}

}  // namespace mirelune
