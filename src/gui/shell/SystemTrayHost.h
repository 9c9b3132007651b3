// The tray icon of the desktop's system tray, with the program's icon and the tip "Mirelune".
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include "gui/shell/TrayHost.h"

namespace mirelune {

class SystemTrayHost : public QObject, public TrayHost {
  Q_OBJECT

 public:
  explicit SystemTrayHost(QObject* parent = nullptr);

  bool Available() const override;
  bool Show() override;
  bool Hide() override;
  bool Visible() const override;
  void SetMenu(QMenu* menu) override;
  void SetToolTip(const QString& tip) override;

 private:
  QSystemTrayIcon icon_;
};

}  // namespace mirelune
