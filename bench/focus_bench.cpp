// The module's hot paths on the host's thread, driven as the platform drives
// them: a focus change between two native fields, the same field notified
// again, and the bounds query of a field deep inside a browser page. Each
// reports its round trips to the application per operation beside its time.
#include <benchmark/benchmark.h>

#include "support/Fixture.h"

namespace corvane {
namespace {

constexpr pid_t kEditor = 9801;
constexpr pid_t kBrowser = 9802;

struct Scene {
  sim::ElementId editor = 0, fieldA = 0, fieldB = 0, webField = 0;
};

Scene buildScene() {
  sim::reset();
  sim::setLogEcho(false);
  Scene s;
  s.editor = sim::addApp({.pid = kEditor, .bundleId = "com.example.editor", .name = "Editor"});
  sim::ElementId window = sim::addWindow(s.editor, {100, 100, 800, 600});
  s.fieldA = sim::addFramed(window, "AXTextField", {120, 140, 300, 24});
  s.fieldB = sim::addFramed(window, "AXTextField", {120, 200, 300, 24});
  sim::focus(s.fieldA);
  sim::ElementId browser = sim::addApp({.pid = kBrowser, .bundleId = "com.google.Chrome", .name = "Chrome"});
  sim::ElementId page = sim::addFramed(sim::addWindow(browser, {0, 0, 1280, 900}), "AXWebArea", {0, 80, 1280, 820});
  sim::ElementId parent = page;
  for (int i = 0; i < 3; ++i) parent = sim::addFramed(parent, "AXGroup", {100, 200, 600, 300});
  s.webField = sim::addFramed(parent, "AXTextField", {120, 240, 400, 32});
  sim::focus(s.webField);
  return s;
}

// Runs `op` with both observers following `pid`, and reports round trips per
// operation.
template <typename Op>
void runFollowing(benchmark::State& state, pid_t pid, Op op) {
  Scene scene = buildScene();
  sim::activate(pid);
  {
    MacNativeInterface m;
    m.startFocusObserver([](std::string) {});
    m.startElementEvents([](TrackerEvent) {});
    sim::advance(0);
    sim::resetCallCounts();
    int64_t n = 0;
    for (auto _ : state) op(m, scene, n++);
    state.counters["round_trips_per_op"] =
        benchmark::Counter(static_cast<double>(sim::roundTripCount()) / static_cast<double>(state.iterations()));
    m.stopElementEvents();
    m.stopFocusObserver();
  }
  sim::reset();
}

void BM_FocusChange_NativeFieldToField(benchmark::State& state) {
  runFollowing(state, kEditor, [](MacNativeInterface&, const Scene& s, int64_t n) {
    sim::focus(n % 2 ? s.fieldA : s.fieldB);
    sim::advance(0);
  });
}
BENCHMARK(BM_FocusChange_NativeFieldToField);

void BM_FocusChange_SameFieldAgain(benchmark::State& state) {
  runFollowing(state, kEditor, [](MacNativeInterface&, const Scene& s, int64_t) {
    sim::postNotification(s.editor, "AXFocusedUIElementChanged");
    sim::advance(0);
  });
}
BENCHMARK(BM_FocusChange_SameFieldAgain);

void BM_GetFocusedElementBounds_WebField3Deep(benchmark::State& state) {
  runFollowing(state, kBrowser, [](MacNativeInterface& m, const Scene&, int64_t) {
    std::unique_ptr<ElementBounds> bounds(m.getFocusedElementBounds());
    benchmark::DoNotOptimize(bounds.get());
  });
}
BENCHMARK(BM_GetFocusedElementBounds_WebField3Deep);

}  // namespace
}  // namespace corvane
