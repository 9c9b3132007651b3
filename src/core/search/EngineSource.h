// The search coordinator's web source filled with the site scraper: the site rows and the proxy
// come from the search's own copy of the settings.
#pragma once

#include "core/search/CSearchspy.h"

namespace mirelune {

struct Settings;

CSearchspy::WebSourceFactory EngineSourceFactory();

// True when at least one site row names a host (a search with none has no web source to run).
bool AnyEngineSite(const Settings& settings);

}  // namespace mirelune
