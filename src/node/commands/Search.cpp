// Searches whose accepted results the console keeps, and downloads of those results.
#include <mutex>

#include "core/app/AppCore.h"
#include "core/gnutella/CGnuDoc.h"
#include "core/net/ProxyConfig.h"
#include "core/search/CEngine.h"
#include "core/search/SearchCriteria.h"
#include "core/settings/Settings.h"
#include "core/transfers/TransferJobList.h"
#include "node/commands/Command.h"
#include "node/commands/Context.h"

namespace mirelune::node {
namespace {

// The web source of search `id`; "results ID" says when it has finished.
void StartWebSource(Context& c, int id, SearchHitList* list, const std::string& text) {
  Settings settings;
  settings.Load(c.core.Store(), c.core.Secrets());
  EngineOptions options;
  options.proxy = ProxyConfig::FromProxyCode(c.Doc()->GetProxyCode());
  auto finished = c.webFinished;
  auto source = CEngine::MakeSource(
      list,
      [finished, id](Message) {
        std::lock_guard<std::mutex> lock(finished->m);
        finished->ids.insert(id);
      },
      text, EngineSitesFromSettings(settings), options);
  source->Start();
  c.webSources[id] = std::move(source);
}

// "search WORDS [TYPE] [web]": a search whose accepted results are kept for "results ID". A last
// word "web" (after at least one other) adds the web source: the search sites of the settings.
// Before it, a word that is a single digit 0-5 is the media type (default 5, "Free File").
Reply Search(Context& c, const Args& a) {
  const std::vector<std::string>& w = a.words;
  size_t end = w.size();
  const bool web = end > 1 && w[end - 1] == "web";
  if (web) --end;
  int type = SearchCriteria::kFreeFile;
  if (end > 1 && w[end - 1].size() == 1 && w[end - 1][0] >= '0' && w[end - 1][0] <= '5') {
    type = w[end - 1][0] - '0';
    --end;
  }
  std::string text;
  for (size_t i = 0; i < end; ++i) text += (text.empty() ? "" : " ") + w[i];
  if (text.empty()) return Reply::Error("usage: search WORDS [TYPE]");
  SearchCriteria criteria;
  criteria.Set(type, text);
  const int id = c.nextSearchId++;
  auto& list = c.results[id];
  list = std::make_unique<SearchHitList>(c.loop);
  SearchHitList* hits = list.get();
  c.searches.push_back(c.Doc()->StartSearch(
      text, criteria, [hits](const SearchHit& hit) { hits->Send(MakeSearchHit(&hit)); }));
  if (web) StartWebSource(c, id, list.get(), text);
  return Reply().Add({"search", std::to_string(id)});
}

Reply Results(Context& c, const Args& a) {
  const long id = a.words.size() == 1 ? ParseNumber(a.words[0], 1, 1 << 30) : -1;
  auto it = c.results.find(static_cast<int>(id));
  if (it == c.results.end()) return Reply::Usage("(an id that search printed)");
  Reply r;
  for (const SearchHit& hit : it->second->Hits()) r.AddLines({SearchHitList::FormatLine(hit)});
  bool webDone = false;
  {
    std::lock_guard<std::mutex> lock(c.webFinished->m);
    webDone = c.webFinished->ids.count(it->first) != 0;
  }
  if (webDone) r.Add({"searchdone", std::to_string(it->first), "web"});
  return r;
}

// download SEARCHID N: the Nth result (from 1) that "results SEARCHID" lists becomes a job of the
// Transfers list; prints its job number.
Reply Download(Context& c, const Args& a) {
  const long id = a.words.size() == 2 ? ParseNumber(a.words[0], 1, 1 << 30) : -1;
  const long n = a.words.size() == 2 ? ParseNumber(a.words[1], 1, 1 << 30) : -1;
  auto it = c.results.find(static_cast<int>(id));
  if (it == c.results.end() || n < 1 || static_cast<size_t>(n) > it->second->Hits().size() ||
      c.transfers == nullptr)
    return Reply::Usage("(a result that results SEARCHID lists)");
  const SearchHit& hit = it->second->Hits()[static_cast<size_t>(n - 1)];
  return Reply().Add({"download", std::to_string(c.transfers->Add(hit))});
}

}  // namespace

std::vector<Command> SearchEntries() {
  return {
      {"search", "WORDS [TYPE] [web]",
       "a search (TYPE 0-5, default 5; web: also the search sites of the settings; results ID "
       "ends with \"searchdone ID web\" once they are done)",
       Search},
      {"results", "ID", "the accepted results of a search", Results},
      {"download", "SEARCHID N", "the Nth result of results SEARCHID becomes a job", Download},
  };
}

}  // namespace mirelune::node
