/*
 * Builds the player bar and translates between its widgets and the rest of the program. User
 * actions leave as signals, so nothing here touches a player; the players' time and position come
 * in through the PlayerBarView setters. Each button carries its command number as action data,
 * which lookup and enabling both read back. The volume slider is wired once, at construction,
 * either to the sound card's mixer or to a signal for the players' own volume.
 */
#include "gui/cinema/CPlayerBar.h"

#include <algorithm>
#include <climits>

#include <QLabel>
#include <QProxyStyle>
#include <QSlider>

#include "core/media/Transport.h"
#include "gui/shell/CommandIds.h"
#include "gui/widgets/Icons.h"

namespace mirelune {

namespace {

// A slider holds an int, so larger values stop at the top instead of wrapping negative: 3000000000
// becomes 2147483647.
int ToSliderInt(uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); }

// Matters where long is wider than int; mixer limits outside the int range are cut to its ends.
int ClampToInt(long v) { return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX)); }

// A click on the position slider's groove jumps there (the platform default steps a page).
class JumpClickStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // With this hint a left press on the groove moves the thumb under the pointer and grabs it, so
    // a click arrives as a press and a release, like a drag.
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

CPlayerBar::CPlayerBar(QWidget* parent) : QToolBar(QStringLiteral("Player"), parent) {
  setObjectName(QStringLiteral("PlayerBar"));
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(22, 22));
  CreateButtons();

  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName(QStringLiteral("PositionSlider"));
  position_->setProperty("controlId", cmd::kPositionSlider);
  position_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  position_->setMinimumWidth(120);
  // Empty and disabled until SetPositionRange and EnablePosition are called.
  position_->setRange(0, 0);
  position_->setEnabled(false);
  auto* jump = new JumpClickStyle;
  // setStyle does not take ownership; as a child of the slider the style is deleted with it.
  jump->setParent(position_);
  position_->setStyle(jump);
  connect(position_, &QSlider::sliderPressed, this, [this] { Q_EMIT PositionPressed(); });
  connect(position_, &QSlider::sliderReleased, this,
          [this] { Q_EMIT PositionReleased(position_->sliderPosition()); });
  // actionTriggered comes from user actions, not from setValue, so the position updates written by
  // SetPosition do not come back as seeks.
  connect(position_, &QSlider::actionTriggered, this, [this](int action) {
    // Moves of the thumb while it is held are the drag itself; the release seeks.
    if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
    // At this moment value() is still the old one; sliderPosition() already holds the target.
    Q_EMIT PositionScrolled(position_->sliderPosition());
  });
  addSeparator();
  addWidget(position_);

  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("TimeLabel"));
  time_->setProperty("controlId", cmd::kTimeLabel);
  time_->setText(QString::fromStdString(FormatDisplay(0, 0)));
  time_->setContentsMargins(8, 0, 8, 0);
  QFont mono = time_->font();
  // With digits of equal width the label does not jitter as the time runs.
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily(QStringLiteral("monospace"));
  time_->setFont(mono);
  addWidget(time_);

  addSeparator();
  CreateVolume();
}

// Works from a table in bar order, where a null tip stands for a separator. Separators go into
// buttons_ too, so code that walks that list has to skip them. Buttons start disabled and wait for
// UpdateEnabling.
void CPlayerBar::CreateButtons() {
  struct Button {
    const char* tip;
    int command;
    QIcon icon;
  };
  auto themed = [](const char* name, QStyle::StandardPixmap fallback) {
    return ThemedIcon(name, fallback);
  };
  const Button buttons[] = {
      {"Move  to start", cmd::kMoveToStart,
       themed("media-skip-backward", QStyle::SP_MediaSkipBackward)},
      {"Rewind ", cmd::kRewind, themed("media-seek-backward", QStyle::SP_MediaSeekBackward)},
      {"Pause", cmd::kPause, themed("media-playback-pause", QStyle::SP_MediaPause)},
      {"Play", cmd::kPlay, themed("media-playback-start", QStyle::SP_MediaPlay)},
      {"Stop", cmd::kStop, themed("media-playback-stop", QStyle::SP_MediaStop)},
      {"Forward", cmd::kForward, themed("media-seek-forward", QStyle::SP_MediaSeekForward)},
      {"Move to end", cmd::kMoveToEnd, themed("media-skip-forward", QStyle::SP_MediaSkipForward)},
      {nullptr, 0, {}},
      {"Actual size", cmd::kVideoActualSize, ZoomIcon(ZoomGlyph::ActualSize)},
      {"ZoomIn", cmd::kVideoZoomIn, ZoomIcon(ZoomGlyph::In)},
      {"ZoomOut", cmd::kVideoZoomOut, ZoomIcon(ZoomGlyph::Out)},
      {nullptr, 0, {}},
      {"Last One", cmd::kLastOne, themed("go-previous", QStyle::SP_ArrowBack)},
      {"Next One", cmd::kNextOne, themed("go-next", QStyle::SP_ArrowForward)},
  };
  for (const Button& b : buttons) {
    if (b.tip == nullptr) {
      buttons_.push_back(addSeparator());
      continue;
    }
    QAction* action = addAction(b.icon, QString::fromLatin1(b.tip));
    action->setToolTip(QString::fromLatin1(b.tip));
    action->setData(b.command);
    action->setEnabled(false);
    // Copied by value for the lambda, because the table is local and gone once this method
    // returns.
    const int command = b.command;
    connect(action, &QAction::triggered, this, [this, command] { Q_EMIT Command(command); });
    buttons_.push_back(action);
  }
}

// Chooses the slider's meaning once: with a mixer it has the mixer's own range and writes straight
// to it, otherwise it is a percentage sent out as a signal. In both cases the start value is set
// before valueChanged is connected, so showing the current level neither writes to the mixer nor
// emits a change.
void CPlayerBar::CreateVolume() {
  const QIcon loud = ThemedIcon("audio-volume-high", QStyle::SP_MediaVolume);
  const QIcon muted = ThemedIcon("audio-volume-muted", QStyle::SP_MediaVolumeMuted);
  mute_ = addAction(loud, QStringLiteral("Mute"));
  mute_->setCheckable(true);
  mute_->setToolTip(QStringLiteral("Mute (M)"));
  // toggled also fires on setChecked, so muting from code updates the icon and sends the signal
  // just as a click does.
  connect(mute_, &QAction::toggled, this, [this, loud, muted](bool on) {
    mute_->setIcon(on ? muted : loud);
    Q_EMIT MuteChanged(on);
  });

  volumeSlider_ = new QSlider(Qt::Horizontal, this);
  volumeSlider_->setObjectName(QStringLiteral("VolumeSlider"));
  volumeSlider_->setProperty("controlId", cmd::kVolumeSlider);
  volumeSlider_->setFixedWidth(110);
  volumeSlider_->setToolTip(QStringLiteral("Volume (Up / Down)"));
  if (volume_.IsAvailable()) {
    const int minimum = ClampToInt(volume_.Minimum());
    const int maximum = ClampToInt(volume_.Maximum());
    volumeSlider_->setRange(minimum, maximum);
    volumeSlider_->setValue(ClampToInt(volume_.Value()));
    // A tenth of the range, so StepVolume crosses it in about ten steps: 0 to 65535 gives 6553. A
    // range narrower than 10 would divide to 0 and leave the keys without effect, hence the
    // minimum of 1.
    volumeSlider_->setPageStep(std::max(1, (maximum - minimum) / 10));
    connect(volumeSlider_, &QSlider::valueChanged, this, [this](int v) { volume_.SetValue(v); });
  } else {
    // No usable mixer (no sound card, or one without a master control): the slider drives the
    // players' own volume.
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setValue(100);
    volumeSlider_->setPageStep(10);
    connect(volumeSlider_, &QSlider::valueChanged, this,
            [this](int v) { Q_EMIT PlayerVolumeChanged(v); });
  }
  addWidget(volumeSlider_);
}

// The slider clamps the result and then runs the same valueChanged path as a drag. Without a
// mixer, one step up from 95 asks for 105 and ends at 100.
void CPlayerBar::StepVolume(int steps) {
  volumeSlider_->setValue(volumeSlider_->value() + steps * volumeSlider_->pageStep());
}

// With a mixer the players stay at full volume, so the level is not reduced twice.
int CPlayerBar::PlayerVolume() const { return HasMixer() ? 100 : volumeSlider_->value(); }

// Returns null for a number that is not on the bar. Separators are passed over because their empty
// data would read as command 0.
QAction* CPlayerBar::Action(int command) const {
  for (QAction* action : buttons_) {
    if (!action->isSeparator() && action->data().toInt() == command) return action;
  }
  return nullptr;
}

// With only audio open the transport and previous/next buttons work and the three zoom buttons are
// grey; with nothing open all are grey.
void CPlayerBar::UpdateEnabling(bool audioOpen, bool videoOpen) {
  for (QAction* action : buttons_) {
    if (action->isSeparator()) continue;
    const int command = action->data().toInt();
    const bool zoom = command == cmd::kVideoZoomIn || command == cmd::kVideoZoomOut ||
                      command == cmd::kVideoActualSize;
    action->setEnabled(zoom ? videoOpen : (audioOpen || videoOpen));
  }
}

void CPlayerBar::SetTimeText(const std::string& text) {
  time_->setText(QString::fromStdString(text));
}

void CPlayerBar::SetPositionRange(const SliderRange& range) {
  position_->setRange(0, ToSliderInt(range.maximum));
  // A very short file may yield a page of 0, which would make page moves do nothing.
  position_->setPageStep(std::max(1, ToSliderInt(range.page)));
  position_->setTickInterval(ToSliderInt(range.tickFrequency));
}

void CPlayerBar::SetPosition(uint32_t position) { position_->setValue(ToSliderInt(position)); }

void CPlayerBar::EnablePosition(bool enabled) { position_->setEnabled(enabled); }

}  // namespace mirelune
