// A link drawn as underlined text on a transparent background: blue before its first use, purple
// once it has been opened, red while the mouse is over it. A click opens its address with the
// desktop's handler; only an open that succeeded marks it as used.
#pragma once

#include <functional>

#include <QColor>
#include <QLabel>
#include <QUrl>

namespace mirelune {

class HyperlinkLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr QColor kUnvisited{0, 0, 255};
  static constexpr QColor kVisited{128, 0, 128};
  static constexpr QColor kHover{255, 0, 0};

  // Opens an address; true on success. The default is QDesktopServices::openUrl.
  using Opener = std::function<bool(const QUrl&)>;

  explicit HyperlinkLabel(QWidget* parent = nullptr);

  // Shows `address` as the text and opens it when clicked.
  void SetAddress(const QString& address);
  QString Address() const { return address_; }
  void SetOpener(Opener opener) { opener_ = std::move(opener); }

  // Opens the address as a click does; true when it opened.
  bool Open();
  bool Visited() const { return visited_; }
  bool Hovered() const { return hovered_; }
  // The colour the text is drawn in now.
  QColor TextColor() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Repaint();

  QString address_;
  Opener opener_;
  bool visited_ = false;
  bool hovered_ = false;
};

}  // namespace mirelune
