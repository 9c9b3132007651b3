// The left pane of the Library tab: the category tree with file counts, and below it a
// thumbnail of the image selected last in the file list.
#pragma once

#include <filesystem>

#include <QImage>
#include <QWidget>

#include "core/media/ImageView.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace mirelune {

class CLibraryListview_Left : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTreeTop = 30;
  static constexpr int kTreeHeight = 170;
  static constexpr int kThumbnailTop = 240;
  static constexpr int kThumbnailMargin = 2;

  explicit CLibraryListview_Left(std::filesystem::path libraryDirectory, QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return tree_; }
  // The tree item of a category (5 = the root "All files").
  QTreeWidgetItem* Item(int category) const;
  // The category named by the start of a label; -1 for any other label.
  static int CategoryOfLabel(const QString& label);

  // Counts every category and makes the root current (which lists all files).
  void Start();
  // Recounts and relabels the root and every child.
  void RecountAll();

  // Shows the picture at `path` (empty or unreadable: an empty area).
  void SetThumbnail(const QString& path);
  bool HasThumbnail() const { return !picture_.isNull(); }
  const ImageView& Thumbnail() const { return thumbnail_; }
  QRect ThumbnailArea() const;

 Q_SIGNALS:
  // An item was chosen: list this category.
  void CategoryChosen(int category);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Relabel(int category, uint32_t count);
  void OnCurrentItemChanged(QTreeWidgetItem* item);

  std::filesystem::path directory_;
  QTreeWidget* tree_;
  QTreeWidgetItem* items_[6] = {};
  QImage picture_;
  ImageView thumbnail_;
};

}  // namespace mirelune
