#include "core/search/EngineSource.h"

#include "core/search/SearchSnapshot.h"

namespace mirelune {

CSearchspy::WebSourceFactory EngineSourceFactory(EngineOptions options) {
  return [options](MessageTarget* list, CSearchspy& coordinator, MessageTarget* /*panel*/,
                   const SearchSnapshot& snapshot) {
    EngineOptions own = options;
    own.proxy = ProxyConfig::FromProxyCode(snapshot.settings.GetProxyCode());
    // The coordinator stops and joins its web source before it goes.
    return CEngine::MakeSource(
        list, [&coordinator](Message m) { coordinator.PostThreadMessage(std::move(m)); },
        snapshot.criteria.Keyword(), EngineSitesFromSettings(snapshot.settings), own);
  };
}

}  // namespace mirelune
