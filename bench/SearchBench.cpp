// The Gnutella search's share of a flood: 10,000 query-hit results read, grouped and reported to
// a result window that keeps them.
#include <benchmark/benchmark.h>

#include <string>

#include "core/net/EventLoop.h"
#include "core/search/GnuSearch.h"
#include "core/search/SearchHitList.h"

namespace mirelune {
namespace {

// Measures 200 rounds of QueueHit followed by ProcessHit per iteration, with each reported
// SearchHit sent on to a SearchHitList. MakeHit builds its 50-file records inside the timed loop,
// so that cost is part of the figure. The search and the window are new for each iteration, so no
// results carry over; only the EventLoop is shared.
QueryHitRecord MakeHit(int first, int count, bool distinct) {
  QueryHitRecord hit;
  hit.address = 0x0100007F;  // 127.0.0.1
  hit.port = 6346;
  hit.speed = 320;
  for (int i = first; i < first + count; ++i) {
    QueryHitFile file;
    file.name = "result number " + std::to_string(i) + ".mp3";
    // With distinct set, file 7 gets 1,000,007 bytes and no two sizes match; otherwise the results
    // differ only in name and index.
    file.size = distinct ? 1'000'000u + static_cast<uint32_t>(i) : 3'500'000u;
    file.fileIndex = static_cast<uint32_t>(i);
    hit.results.push_back(std::move(file));
  }
  return hit;
}

void BM_GnuSearch10000Results(benchmark::State& state) {
  const bool distinct = state.range(0) != 0;
  constexpr int kResults = 10000;
  constexpr int kPerHit = 50;
  EventLoop loop;
  for (auto _ : state) {
    SearchHitList window(loop);
    SearchCriteria criteria;
    criteria.Set(5, "*.*");
    GnuSearch search("*.*", criteria,
                     [&window](const SearchHit& hit) { window.Send(MakeSearchHit(&hit)); });
    for (int i = 0; i < kResults; i += kPerHit) {
      search.QueueHit(MakeHit(i, kPerHit, distinct), {});
      search.ProcessHit();
    }
    benchmark::DoNotOptimize(window.Hits().size());
  }
  state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_GnuSearch10000Results)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelune

BENCHMARK_MAIN();
