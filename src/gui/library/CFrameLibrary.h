// The Library tab's frame, titled "Library".
#pragma once

#include "gui/shell/CMyMIDChildWnd.h"

namespace mirelune {

class CFrameLibrary : public CMyMIDChildWnd {
  Q_OBJECT

 public:
  explicit CFrameLibrary(QWidget* view, QWidget* parent = nullptr)
      : CMyMIDChildWnd(QStringLiteral("Library"), view, parent) {}
};

}  // namespace mirelune
