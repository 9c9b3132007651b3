// The advertising pane's view: a 468 x 60 web view of the home server's advertising page, shown
// in the main window's bar once the home server has answered. It stays inside the web engine as
// the Web tab does.
#pragma once

#include <QWebEngineView>

namespace mirelune {

class CAdView : public QWebEngineView {
  Q_OBJECT

 public:
  static constexpr int kWidth = 468;
  static constexpr int kHeight = 60;

  explicit CAdView(QWidget* parent = nullptr);
  // Shows `address` (an http or https page; anything else shows nothing).
  void ShowAdvertising(const QString& address);
};

// The maker the main window is given.
QWidget* MakeAdView(const QString& address);

}  // namespace mirelune
