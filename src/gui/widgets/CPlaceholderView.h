// A plain page for a tab whose own view is not there yet: a light surface with a quiet caption
// (none for the Web tab's empty page).
#pragma once

#include <QWidget>

namespace mirelune {

class CPlaceholderView : public QWidget {
  Q_OBJECT

 public:
  explicit CPlaceholderView(const QString& caption = QString(), QWidget* parent = nullptr);
};

}  // namespace mirelune
