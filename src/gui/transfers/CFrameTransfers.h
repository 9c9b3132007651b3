// The Transfers tab's frame, titled "Transfers".
#pragma once

#include "gui/shell/CMyMIDChildWnd.h"

namespace mirelune {

class CFrameTransfers : public CMyMIDChildWnd {
  Q_OBJECT

 public:
  explicit CFrameTransfers(QWidget* view, QWidget* parent = nullptr)
      : CMyMIDChildWnd(QStringLiteral("Transfers"), view, parent) {}
};

}  // namespace mirelune
