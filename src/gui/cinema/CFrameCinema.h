// The Cinema tab's frame, titled "Cinema".
#pragma once

#include "gui/shell/CMyMIDChildWnd.h"

namespace mirelune {

class CFrameCinema : public CMyMIDChildWnd {
  Q_OBJECT

 public:
  explicit CFrameCinema(QWidget* view, QWidget* parent = nullptr)
      : CMyMIDChildWnd(QStringLiteral("Cinema"), view, parent) {}
};

}  // namespace mirelune
