// The Transfers tab's lower pane: "Upload:" and below it the uploads that are sending, relisted
// every two seconds.
#pragma once

#include <functional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "core/gtransfer/UploadList.h"

class QLabel;

namespace mirelune {

class CShared_listview;

class CDownloadBottom : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  static constexpr int kListTop = 28;
  // The P2P side's uploads now; empty: none are ever listed.
  using UploadSource = std::function<std::vector<UploadInfo>()>;

  explicit CDownloadBottom(UploadSource uploads, QWidget* parent = nullptr);

  // Relists the sending uploads.
  void Refresh();
  CShared_listview* List() const { return list_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  UploadSource uploads_;
  QLabel* label_;
  CShared_listview* list_;
  QTimer timer_;
};

}  // namespace mirelune
