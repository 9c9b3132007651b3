/*
 * Shows the files as checkable rows and, on OK, compares the check marks with the choices in
 * files_ and sends just the differences to the setter. Row i of the list stands for files_[i] and
 * for index i of the setter, so the rows must keep the order in which they were added.
 */
#include "gui/transfers/TorrentFilesDialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mirelune {
namespace {

// Rounds down, so 999 of 1000 bytes shows 99% and not 100%. An empty file has nothing to fetch and
// counts as done, which also avoids dividing by zero.
QString PercentDone(const TorrentFileInfo& f) {
  if (f.length == 0) return QStringLiteral("100%");
  return QStringLiteral("%1%").arg(static_cast<int>(f.done * 100 / f.length));
}

}  // namespace

TorrentFilesDialog::TorrentFilesDialog(const QString& torrentName,
                                       std::vector<TorrentFileInfo> files, Setter setter,
                                       QWidget* parent)
    : QDialog(parent),
      files_(std::move(files)),
      setter_(std::move(setter)),
      list_(new QTreeWidget(this)),
      error_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Choose Files - %1").arg(torrentName));
  list_->setColumnCount(3);
  list_->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Done")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  const QLocale locale;
  for (const TorrentFileInfo& f : files_) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(f.path));
    item->setText(1, locale.formattedDataSize(static_cast<qint64>(f.length)));
    item->setText(2, PercentDone(f));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, f.wanted ? Qt::Checked : Qt::Unchecked);
  }
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  list_->setMinimumSize(520, 260);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #c00000"));
  error_->hide();
  // Connected after the rows are filled, so it reacts to the user's changes and not to the setup
  // above.
  connect(list_, &QTreeWidget::itemChanged, error_, [this] { error_->hide(); });

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = box->button(QDialogButtonBox::Ok);
  connect(box, &QDialogButtonBox::accepted, this, &TorrentFilesDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &TorrentFilesDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QStringLiteral("Files not chosen are not downloaded. A file chosen later is fetched then."),
      this));
  layout->addWidget(list_);
  layout->addWidget(error_);
  layout->addWidget(box);
}

// Checks the choice as a whole first, then applies it file by file, and closes only when every
// change was taken.
void TorrentFilesDialog::accept() {
  std::vector<bool> wanted;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    wanted.push_back(list_->topLevelItem(i)->checkState(0) == Qt::Checked);
  // Also true for a list without rows, which therefore cannot be accepted.
  if (std::none_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) {
    error_->setText(QStringLiteral("Choose at least one file."));
    error_->show();
    return;
  }
  // Files turned on first: the torrent never sees a moment with nothing chosen.
  for (const bool on : {true, false}) {
    for (size_t i = 0; i < wanted.size() && i < files_.size(); ++i) {
      // Skips files that belong to the other pass or already have this state. With A wanted and B
      // not, swapping them sends B on in the first pass and A off in the second.
      if (wanted[i] != on || files_[i].wanted == on) continue;
      // A refusal stops here with the dialog open. Changes taken before it stay in force.
      if (!setter_ || !setter_(i, on)) {
        error_->setText(QStringLiteral("The torrent no longer takes a choice of files."));
        error_->show();
        return;
      }
      // Recording each accepted change means that pressing OK again sends only what is still
      // outstanding.
      files_[i].wanted = on;
    }
  }
  QDialog::accept();
}

}  // namespace mirelune
