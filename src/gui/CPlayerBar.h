// The player bar at the bottom of the main window: twelve transport buttons, the position
// slider, the time label and the master volume slider. The players write the time and the
// position through PlayerBarView; commands and slider moves go to the main window.
#pragma once

#include <vector>

#include <QToolBar>

#include "core/media/MasterVolume.h"
#include "core/media/PlayerBarView.h"

class QLabel;
class QSlider;

namespace mirelune {

class CPlayerBar : public QToolBar, public PlayerBarView {
  Q_OBJECT

 public:
  explicit CPlayerBar(QWidget* parent = nullptr);

  QAction* Action(int command) const;
  // The twelve buttons and the two separators, in their order on the bar.
  const std::vector<QAction*>& Buttons() const { return buttons_; }
  QSlider* PositionSlider() const { return position_; }
  QLabel* TimeLabel() const { return time_; }
  QSlider* VolumeSlider() const { return volumeSlider_; }

  // The zoom buttons need the video player; the others either player.
  void UpdateEnabling(bool audioOpen, bool videoOpen);

  // PlayerBarView
  void SetTimeText(const std::string& text) override;
  void SetPositionRange(const SliderRange& range) override;
  void SetPosition(uint32_t position) override;
  void EnablePosition(bool enabled) override;

 Q_SIGNALS:
  void Command(int command);
  // The thumb of the position slider was grabbed / let go at `position`.
  void PositionPressed();
  void PositionReleased(int position);
  // Any other move of the position slider (page, step, keys, wheel) to `position`.
  void PositionScrolled(int position);

 private:
  void CreateButtons();
  void CreateVolume();

  std::vector<QAction*> buttons_;
  QSlider* position_;
  QLabel* time_;
  QSlider* volumeSlider_;
  MasterVolume volume_;
};

}  // namespace mirelune
