// Cost of judging a text field inside a browser page, the most expensive
// path of the classification: role, subrole, owning application, the walk up
// to the web area and the frame. Reports accessibility calls and round trips
// per judgement.
#include <benchmark/benchmark.h>

#include "ElementScene.h"

namespace corvane {
namespace {

void BM_IsTextInputElement_BrowserPageField(benchmark::State& state) {
  sim::reset();
  sim::setLogEcho(false);
  sim::ElementId app = sim::addApp({.pid = 9900, .bundleId = "com.google.Chrome", .name = "Chrome"});
  sim::ElementId window = sim::addWindow(app, {0, 0, 1280, 900});
  sim::ElementId page = sim::addFramed(window, "AXWebArea", {0, 80, 1280, 820});
  sim::ElementId parent = page;
  // A form nested a few groups deep, as real pages are.
  for (int i = 0; i < state.range(0); ++i) parent = sim::addFramed(parent, "AXGroup", {100, 200, 600, 300});
  sim::ElementId field = sim::addFramed(parent, "AXTextField", {120, 240, 400, 32});

  {
    CFRef<AXUIElementRef> ref = scene::refTo(field);
    sim::resetCallCounts();
    for (auto _ : state) benchmark::DoNotOptimize(isTextInputElement(ref.get()));
    const auto perJudgement = [&state](long n) {
      return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
    };
    state.counters["ax_calls_per_judgement"] = perJudgement(sim::axCallCount());
    state.counters["round_trips_per_judgement"] = perJudgement(sim::roundTripCount());
  }
  sim::reset();
}
BENCHMARK(BM_IsTextInputElement_BrowserPageField)->Arg(0)->Arg(3)->Arg(10);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
