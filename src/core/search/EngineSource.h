// The web source a search coordinator starts: the site scraper over the search rows of the
// search's settings snapshot, for its keyword, through its proxy; its end goes to the
// coordinator as a thread message.
#pragma once

#include "core/search/CEngine.h"
#include "core/search/CSearchspy.h"

namespace mirelune {

struct Settings;

// `options.proxy` is replaced by the proxy of each search's settings, and `options.timeout` by
// its web time-out when that is set.
CSearchspy::WebSourceFactory EngineSourceFactory(EngineOptions options = {});

// True when at least one site row names a host (a search with none has no web source to run).
bool AnyEngineSite(const Settings& settings);

}  // namespace mirelune
