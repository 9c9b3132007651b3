/*
 * Implements TrayHost on Qt's QSystemTrayIcon, turning its double click into the event the base
 * class reports.
 */
#include "gui/shell/SystemTrayHost.h"

#include "gui/widgets/Icons.h"

namespace mirelune {

SystemTrayHost::SystemTrayHost(QObject* parent) : QObject(parent), icon_(AppIcon()) {
  icon_.setToolTip(QStringLiteral("Mirelune"));
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // The context menu itself is opened by the tray; only the double click needs us.
    if (r == QSystemTrayIcon::DoubleClick) Report(Event::DoubleClick);
  });
}

bool SystemTrayHost::Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool SystemTrayHost::Show() {
  // False also when the icon is already visible, so the result tells whether this call put it
  // there.
  if (icon_.isVisible() || !Available()) return false;
  icon_.show();
  return icon_.isVisible();
}

bool SystemTrayHost::Hide() {
  if (!icon_.isVisible()) return false;
  icon_.hide();
  return true;
}

bool SystemTrayHost::Visible() const { return icon_.isVisible(); }

void SystemTrayHost::SetToolTip(const QString& tip) {
  // The base keeps the copy that ToolTip() returns; without this call it would go stale.
  TrayHost::SetToolTip(tip);
  icon_.setToolTip(tip);
}

void SystemTrayHost::SetMenu(QMenu* menu) { icon_.setContextMenu(menu); }

}  // namespace mirelune
