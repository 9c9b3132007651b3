#include "core/search/EngineSource.h"

#include "core/search/CEngine.h"
#include "core/settings/Settings.h"

namespace mirelune {

CSearchspy::WebSourceFactory EngineSourceFactory() {
  return [](MessageTarget* list, CSearchspy& coordinator, MessageTarget* /*panel*/,
            const SearchSnapshot& snapshot) -> std::unique_ptr<Worker> {
    EngineOptions options;
    options.proxy = ProxyConfig::FromProxyCode(snapshot.settings.GetProxyCode());
    if (snapshot.settings.timeout_web > 0)
      options.timeout = std::chrono::milliseconds(snapshot.settings.timeout_web);
    return CEngine::MakeSource(
        list, [&coordinator](Message m) { coordinator.PostThreadMessage(std::move(m)); },
        snapshot.criteria.Keyword(), EngineSitesFromSettings(snapshot.settings), options);
  };
}

bool AnyEngineSite(const Settings& settings) {
  for (const EngineSite& site : EngineSitesFromSettings(settings)) {
    if (!site.host.empty()) return true;
  }
  return false;
}

}  // namespace mirelune
