// The Search tab's frame, titled "Search".
#pragma once

#include "gui/shell/CMyMIDChildWnd.h"

namespace mirelune {

class CFrameSearch : public CMyMIDChildWnd {
  Q_OBJECT

 public:
  explicit CFrameSearch(QWidget* view, QWidget* parent = nullptr)
      : CMyMIDChildWnd(QStringLiteral("Search"), view, parent) {}
};

}  // namespace mirelune
