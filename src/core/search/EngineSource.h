// The web source a search coordinator starts: the site scraper over the search rows of the
// search's settings snapshot, for its keyword, through its proxy; its end goes to the
// coordinator as a thread message.
#pragma once

#include "core/search/CEngine.h"
#include "core/search/CSearchspy.h"

namespace mirelune {

// `options.proxy` is replaced by the proxy of each search's settings.
CSearchspy::WebSourceFactory EngineSourceFactory(EngineOptions options = {});

}  // namespace mirelune
