// What one search works with, owned by its coordinator: a fresh copy of the settings, the
// criteria built from the keyword and media type, and further workers of the search (pausing and
// stopping the search apply to them).
#pragma once

#include <memory>
#include <vector>

#include "core/common/Worker.h"
#include "core/search/SearchCriteria.h"
#include "core/settings/Settings.h"

namespace mirelune {

struct SearchSnapshot {
  Settings settings;
  SearchCriteria criteria;
  std::vector<std::unique_ptr<Worker>> threads;
};

}  // namespace mirelune
