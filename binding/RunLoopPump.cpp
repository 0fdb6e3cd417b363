// The main run loop's pump for hosts that do not run it (see RunLoopPump.h):
// an unreferenced interval timer in the main thread's environment, made and
// ended with the host's own setInterval / clearInterval through plain
// Node-API, and a thread-safe function through which any thread asks for it.
#include "RunLoopPump.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/CFRef.h"
#include "platform/Services.h"

namespace corvane::binding {
namespace {

// About one display frame: deliveries wait at most this long for a turn.
constexpr std::chrono::milliseconds kPumpInterval{16};
// Each poll handles one source; a burst needs several, but a flood must not
// keep the host's own event loop from running.
constexpr int kMaxRunsPerTurn = 64;

// The environment that hosts the timer. Its fields are used on the main
// thread only, apart from `wake`, which other threads use under g_homeMutex;
// g_home itself is only changed on the main thread, under the mutex.
struct PumpHome {
  napi_env env = nullptr;
  napi_threadsafe_function wake = nullptr;
  bool running = false;
  // The interval's handle: node's Timeout object, or the number a web-style
  // setInterval gives.
  napi_ref timer = nullptr;
  double timerId = 0;
};

std::mutex g_homeMutex;
PumpHome* g_home = nullptr;
std::atomic<PumpNeeded> g_needed{nullptr};

bool pumpNeeded() {
  PumpNeeded needed = g_needed.load();
  return needed != nullptr && needed();
}

// Calls the global function `name`; false when it is missing or the call fails
// (an exception it throws stays pending for the host to report).
bool callGlobal(napi_env env, const char* name, size_t argc, const napi_value* argv, napi_value* result) {
  napi_value global;
  napi_value fn;
  napi_valuetype type;
  if (napi_get_global(env, &global) != napi_ok) return false;
  if (napi_get_named_property(env, global, name, &fn) != napi_ok) return false;
  if (napi_typeof(env, fn, &type) != napi_ok || type != napi_function) return false;
  return napi_call_function(env, global, fn, argc, argv, result) == napi_ok;
}

void stopTimer(napi_env env, PumpHome& home) {
  if (!home.running) return;
  home.running = false;
  napi_value handle = nullptr;
  if (home.timer != nullptr) {
    if (napi_get_reference_value(env, home.timer, &handle) != napi_ok) handle = nullptr;
    napi_delete_reference(env, home.timer);
    home.timer = nullptr;
  } else if (napi_create_double(env, home.timerId, &handle) != napi_ok) {
    handle = nullptr;
  }
  napi_value ignored;
  if (handle != nullptr) callGlobal(env, "clearInterval", 1, &handle, &ignored);
}

napi_value Tick(napi_env env, napi_callback_info) {
  PumpHome* home = g_home;
  if (home == nullptr || home->env != env) return nullptr;
  if (!pumpNeeded()) {
    stopTimer(env, *home);
    return nullptr;
  }
  CFRunLoopRef mainLoop = CFRunLoopGetMain();
  if (CFRunLoopGetCurrent() != mainLoop) {
    stopTimer(env, *home);
    return nullptr;
  }
  // A mode means a run of the main loop is in progress around this call: the
  // host runs it, and a nested run here would only steal its turns.
  if (CFRef<CFRunLoopMode>::adopt(CFRunLoopCopyCurrentMode(mainLoop))) {
    stopTimer(env, *home);
    return nullptr;
  }
  for (int i = 0; i < kMaxRunsPerTurn; ++i) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) break;
  }
  return nullptr;
}

void startTimer(napi_env env, PumpHome& home) {
  // The registration may have been undone, or the deferred steps run, before
  // this request arrived.
  if (home.running || !pumpNeeded()) return;
  napi_value tick;
  napi_value interval;
  napi_value handle;
  napi_valuetype type;
  if (napi_create_function(env, "corvaneRunLoopPump", NAPI_AUTO_LENGTH, Tick, nullptr, &tick) != napi_ok) return;
  // setInterval takes milliseconds as a number.
  const double intervalMs = std::chrono::duration<double, std::milli>(kPumpInterval).count();
  if (napi_create_double(env, intervalMs, &interval) != napi_ok) return;
  napi_value argv[2] = {tick, interval};
  if (!callGlobal(env, "setInterval", 2, argv, &handle)) return;
  if (napi_typeof(env, handle, &type) != napi_ok) return;
  if (type == napi_number) {
    if (napi_get_value_double(env, handle, &home.timerId) != napi_ok) return;
    home.running = true;
    return;
  }
  if (type != napi_object) return;
  home.running = true;
  if (napi_create_reference(env, handle, 1, &home.timer) != napi_ok) {
    // A timer that could not be ended later must not run at all.
    home.timer = nullptr;
    napi_value ignored;
    callGlobal(env, "clearInterval", 1, &handle, &ignored);
    home.running = false;
    return;
  }
  // Node's Timeout: unreferenced, so the timer never keeps the host alive.
  napi_value unref;
  napi_value ignored;
  if (napi_get_named_property(env, handle, "unref", &unref) == napi_ok && napi_typeof(env, unref, &type) == napi_ok &&
      type == napi_function) {
    napi_call_function(env, handle, unref, 0, nullptr, &ignored);
  }
}

// The wake function's calls, on the main thread. A null environment means
// the queue is being emptied at teardown.
void CallWake(napi_env env, napi_value, void*, void*) {
  if (env == nullptr) return;
  PumpHome* home = g_home;
  if (home != nullptr && home->env == env) startTimer(env, *home);
}

// The main thread's environment is going away: nothing may use it again.
void FinaliseWake(napi_env env, void*, void*) {
  std::lock_guard<std::mutex> lock(g_homeMutex);
  PumpHome* home = g_home;
  if (home == nullptr) return;
  if (home->timer != nullptr) napi_delete_reference(env, home->timer);
  g_home = nullptr;
  delete home;
}

}  // namespace

void setUpRunLoopPump(napi_env env, PumpNeeded needed) {
  g_needed.store(needed);
  if (CFRunLoopGetCurrent() != CFRunLoopGetMain()) return;
  std::lock_guard<std::mutex> lock(g_homeMutex);
  if (g_home != nullptr) return;
  auto home = std::make_unique<PumpHome>();
  home->env = env;
  napi_value name;
  if (napi_create_string_utf8(env, "runLoopPump", NAPI_AUTO_LENGTH, &name) != napi_ok) return;
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, FinaliseWake, nullptr, CallWake,
                                      &home->wake) != napi_ok) {
    return;
  }
  // The finaliser runs only at the environment's teardown, and finds the home
  // published: it takes the lock held here only after this returns.
  napi_unref_threadsafe_function(env, home->wake);
  g_home = home.release();
  // A worker may have started before the main thread loaded the module.
  napi_call_threadsafe_function(g_home->wake, nullptr, napi_tsfn_nonblocking);
}

void requestRunLoopPump() {
  std::lock_guard<std::mutex> lock(g_homeMutex);
  if (g_home != nullptr) napi_call_threadsafe_function(g_home->wake, nullptr, napi_tsfn_nonblocking);
}

}  // namespace corvane::binding
