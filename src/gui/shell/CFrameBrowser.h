// The Web tab's frame, titled "Browser". Unlike the other tabs it ignores a close request
// altogether.
#pragma once

#include "gui/shell/CMyMIDChildWnd.h"

namespace mirelune {

class CFrameBrowser : public CMyMIDChildWnd {
  Q_OBJECT

 public:
  explicit CFrameBrowser(QWidget* view, QWidget* parent = nullptr);

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace mirelune
