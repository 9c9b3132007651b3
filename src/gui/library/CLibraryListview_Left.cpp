/*
 * Shows a tree of file categories labelled with the counts LibraryScanner returns for the library
 * directory, and paints a scaled picture in the space below it. When the current tree item
 * changes, its label is parsed back into a category number, that label is recounted, and
 * CategoryChosen passes the number on. Start produces the first CategoryChosen, so listeners have
 * to be connected before it runs. SetThumbnail fills the decoded image and the view state
 * together, and paintEvent needs both.
 */
#include "gui/library/CLibraryListview_Left.h"

#include <QHeaderView>
#include <QImageReader>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTreeWidget>

#include "core/media/LibraryScanner.h"

namespace mirelune {

namespace {

struct CategoryTitle {
  int category;
  const char* title;
  QStyle::StandardPixmap icon;
};

// The root first, then the children in tree order.
constexpr CategoryTitle kTitles[] = {
    {5, "All files", QStyle::SP_DirHomeIcon},
    {0, "Image", QStyle::SP_FileIcon},
    {1, "Audio", QStyle::SP_MediaVolume},
    {2, "Video", QStyle::SP_MediaPlay},
    {3, "Document", QStyle::SP_FileDialogDetailedView},
    {4, "Application", QStyle::SP_ComputerIcon},
};

const char* TitleOf(int category) {
  for (const CategoryTitle& t : kTitles) {
    if (t.category == category) return t.title;
  }
  return "";
}

}  // namespace

CLibraryListview_Left::CLibraryListview_Left(std::filesystem::path libraryDirectory,
                                             QWidget* parent)
    : QWidget(parent), directory_(std::move(libraryDirectory)), tree_(new QTreeWidget(this)) {
  setMinimumWidth(100);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The root must come first: the children take items_[5] as their parent, and before the root
  // exists that slot is null, which would leave them outside the tree.
  for (const CategoryTitle& t : kTitles) {
    auto* item = t.category == LibraryScanner::kAllFiles ? new QTreeWidgetItem(tree_)
                                                         : new QTreeWidgetItem(items_[5]);
    item->setIcon(0, style()->standardIcon(t.icon));
    items_[t.category] = item;
    // Relabel finds the item through items_, so the slot is filled first. The zero stands until
    // Start or RecountAll counts the files.
    Relabel(t.category, 0);
  }
  // Connected after the tree is filled, so building it announces no category.
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { OnCurrentItemChanged(current); });
}

// Numbers outside 0 to 5 give null, which Relabel relies on to ignore them.
QTreeWidgetItem* CLibraryListview_Left::Item(int category) const {
  return category >= 0 && category < 6 ? items_[category] : nullptr;
}

// Only the start is compared because the count follows the title: "Image(Files 12)" gives 0. These
// texts must stay equal to those in kTitles, or a click on the renamed item is ignored.
int CLibraryListview_Left::CategoryOfLabel(const QString& label) {
  struct Prefix {
    const char* text;
    int category;
  };
  static const Prefix kPrefixes[] = {{"All files", 5}, {"Image", 0},    {"Audio", 1},
                                     {"Video", 2},     {"Document", 3}, {"Application", 4}};
  for (const Prefix& p : kPrefixes) {
    if (label.startsWith(QLatin1String(p.text))) return p.category;
  }
  return -1;
}

void CLibraryListview_Left::Relabel(int category, uint32_t count) {
  QTreeWidgetItem* item = Item(category);
  if (item == nullptr) return;
  item->setText(0, QStringLiteral("%1(Files %2)").arg(QLatin1String(TitleOf(category))).arg(count));
}

void CLibraryListview_Left::Start() {
  RecountAll();
  items_[5]->setExpanded(true);
  // Setting an item that is already current emits no signal, so the handler is called directly in
  // that case. Either way the root is announced once.
  if (tree_->currentItem() == items_[5]) {
    OnCurrentItemChanged(items_[5]);
  } else {
    tree_->setCurrentItem(items_[5]);
  }
}

void CLibraryListview_Left::RecountAll() {
  const auto counts = LibraryScanner::Count(directory_);
  for (int c = 0; c < LibraryScanner::kCategories; ++c) Relabel(c, counts[static_cast<size_t>(c)]);
}

void CLibraryListview_Left::OnCurrentItemChanged(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const int category = CategoryOfLabel(item->text(0));
  if (category < 0) return;
  // Only the chosen label is refreshed; the others keep their older counts until RecountAll.
  Relabel(category, LibraryScanner::Count(directory_)[static_cast<size_t>(category)]);
  Q_EMIT CategoryChosen(category);
}

QRect CLibraryListview_Left::ThumbnailArea() const {
  // Both corner points are inside the rectangle. A 200 by 400 widget gives (2,240) to (197,397),
  // which is 196 by 158. At a height of 242 or less nothing is left, and paintEvent then draws
  // nothing.
  return QRect(QPoint(kThumbnailMargin, kThumbnailTop),
               QPoint(width() - 1 - kThumbnailMargin, height() - 1 - kThumbnailMargin));
}

void CLibraryListview_Left::SetThumbnail(const QString& path) {
  // The old picture goes first, so an empty path or a failed read leaves no thumbnail.
  picture_ = QImage();
  thumbnail_.Leave();
  if (!path.isEmpty()) {
    QImageReader reader(path);
    // Must precede read: the picture is then turned as its metadata says, and the width and height
    // passed on below are those of the turned picture.
    reader.setAutoTransform(true);
    picture_ = reader.read();
  }
  if (!picture_.isNull()) {
    const QRect area = ThumbnailArea();
    thumbnail_.Enter(path.toStdString());
    thumbnail_.SetPicture(picture_.width(), picture_.height(), area.width(), area.height());
  }
  update();
}

void CLibraryListview_Left::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tree_->setGeometry(0, kTreeTop, width(), kTreeHeight);
  if (!picture_.isNull()) {
    // The thumbnail keeps its zoom rules for the new area.
    const QRect area = ThumbnailArea();
    thumbnail_.SetPicture(picture_.width(), picture_.height(), area.width(), area.height());
  }
}

void CLibraryListview_Left::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  const QRect area = ThumbnailArea();
  if (area.width() <= 0 || area.height() <= 0) return;
  QPainter painter(this);
  painter.setClipRect(area);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The placement is relative to the area, so the area's corner is added when drawing.
  const Rect at = thumbnail_.Placement(area.width(), area.height());
  painter.drawImage(QRect(area.x() + at.x, area.y() + at.y, at.width, at.height), picture_);
}

}  // namespace mirelune
