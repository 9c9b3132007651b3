// The player bar at the bottom of the main window: twelve transport buttons, the position
// slider (a click jumps there), the time label, mute and the volume slider (the master control
// of the sound card, or the players' own volume when there is none). The players write the time and the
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
  QAction* MuteAction() const { return mute_; }
  // True when the volume slider drives the sound card's master control; false when it drives
  // the players' own volume (0-100).
  bool HasMixer() const { return volume_.IsAvailable(); }
  // Moves the volume slider by `steps` page steps (negative: down), as the keys do.
  void StepVolume(int steps);
  // The players' volume while there is no mixer (100 with one).
  int PlayerVolume() const;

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
  // Without a mixer: the players' volume, 0-100.
  void PlayerVolumeChanged(int percent);
  void MuteChanged(bool muted);

 private:
  void CreateButtons();
  void CreateVolume();

  std::vector<QAction*> buttons_;
  QSlider* position_;
  QLabel* time_;
  QSlider* volumeSlider_;
  QAction* mute_ = nullptr;
  MasterVolume volume_;
};

}  // namespace mirelune
