// The panel's scanning animation: a small turning wheel that plays while a search scans.
#pragma once

#include <QTimer>
#include <QWidget>

namespace mirelune {

class CSearchAnimation : public QWidget {
  Q_OBJECT

 public:
  explicit CSearchAnimation(QWidget* parent = nullptr);

  void Play();
  void Stop();
  bool Playing() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int frame_ = 0;
};

}  // namespace mirelune
