/*
 * Binds the site scraper to a search: the factory turns the search's settings snapshot into
 * options, sites and keyword when the coordinator asks for its web source.
 */
#include "core/search/EngineSource.h"

#include "core/search/SearchSnapshot.h"
#include "core/settings/Settings.h"

namespace mirelune {

CSearchspy::WebSourceFactory EngineSourceFactory(EngineOptions options) {
  return [options](MessageTarget* list, CSearchspy& coordinator, const SearchSnapshot& snapshot) {
    // A copy for each search, so one search's proxy and time-out do not carry over to the next.
    EngineOptions own = options;
    own.proxy = ProxyConfig::FromProxyCode(snapshot.settings.GetProxyCode());
    if (snapshot.settings.timeout_web > 0)
      own.timeout = std::chrono::milliseconds(snapshot.settings.timeout_web);
    // The coordinator stops and joins its web source before it goes.
    return CEngine::MakeSource(
        list, [&coordinator](Message m) { coordinator.PostThreadMessage(std::move(m)); },
        snapshot.criteria.Keyword(), EngineSitesFromSettings(snapshot.settings), own);
  };
}

bool AnyEngineSite(const Settings& settings) {
  for (const EngineSite& site : EngineSitesFromSettings(settings)) {
    // A row can parse with an empty host, as ":/s?q=%s:0" does, so counting rows would not do.
    if (!site.host.empty()) return true;
  }
  return false;
}

}  // namespace mirelune
