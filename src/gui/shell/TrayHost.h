// Where the main window puts its icon while it is hidden: the system tray in the program, a fake
// in tests (offscreen there is no tray).
#pragma once

#include <functional>
#include <utility>

#include <QString>

class QMenu;

namespace mirelune {

class TrayHost {
 public:
  // Mouse events on the icon that the main window acts on. The host opens the menu itself on a
  // right click; other events are not reported.
  enum class Event { DoubleClick };

  virtual ~TrayHost() = default;
  // True when there is a tray to put the icon in.
  virtual bool Available() const = 0;
  // Adds the icon; false when it cannot be added.
  virtual bool Show() = 0;
  // Removes the icon; false when it was not shown.
  virtual bool Hide() = 0;
  virtual bool Visible() const = 0;
  // The menu the icon opens (owned by the caller).
  virtual void SetMenu(QMenu* menu) = 0;
  // The text shown when the pointer rests on the icon.
  virtual void SetToolTip(const QString& tip) { toolTip_ = tip; }
  const QString& ToolTip() const { return toolTip_; }

  void SetEventHandler(std::function<void(Event)> handler) { handler_ = std::move(handler); }

 protected:
  void Report(Event event) {
    if (handler_) handler_(event);
  }

 private:
  std::function<void(Event)> handler_;
  QString toolTip_ = QStringLiteral("Mirelune");
};

}  // namespace mirelune
