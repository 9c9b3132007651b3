// What the players update on the player bar: the time label and the position slider.
#pragma once

#include <cstdint>
#include <string>

#include "core/media/Transport.h"

namespace mirelune {

class PlayerBarView {
 public:
  virtual ~PlayerBarView() = default;
  virtual void SetTimeText(const std::string& text) = 0;
  virtual void SetPositionRange(const SliderRange& range) = 0;
  virtual void SetPosition(uint32_t position) = 0;
  virtual void EnablePosition(bool enabled) = 0;
};

}  // namespace mirelune
