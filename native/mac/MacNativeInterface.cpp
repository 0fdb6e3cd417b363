// Construction, destruction and the factory of MacNativeInterface, the
// insert-session snapshot release and main-queue scheduling.
#include "mac/MacNativeInterface.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>

#include "mac/DebugSwitch.h"
#include "mac/MainQueue.h"
#include "mac/Messaging.h"
#include "platform/AppKit.h"

namespace corvane {

namespace {

std::atomic<std::size_t> g_outstandingDeferredSteps{0};

// Lives exactly as long as the main queue holds one deferred step: made with
// the closure, destroyed with it whether the step ran or the queue threw it
// away. The closure holds it through a shared pointer, so copies of the
// closure count once.
struct OutstandingDeferredStep {
  OutstandingDeferredStep() { g_outstandingDeferredSteps.fetch_add(1); }
  ~OutstandingDeferredStep() { g_outstandingDeferredSteps.fetch_sub(1); }
  OutstandingDeferredStep(const OutstandingDeferredStep&) = delete;
  OutstandingDeferredStep& operator=(const OutstandingDeferredStep&) = delete;
};

}  // namespace

std::size_t outstandingDeferredSteps() { return g_outstandingDeferredSteps.load(); }

// Construction only records the own process: nothing is registered with the
// system until the focus observer is started.
MacNativeInterface::MacNativeInterface() : _ownPid(getpid()) {}

MacNativeInterface::~MacNativeInterface() {
  NativeLock lock(nativeMutex());
  // Expired first, under the lock: a deferred step that runs after this
  // point, on any thread, finds the instance gone.
  _alive.reset();
  stopFocusObserver();
}

std::recursive_mutex& nativeMutex() {
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

std::unique_ptr<NativeInterface> createNativeInterface() { return std::make_unique<MacNativeInterface>(); }

void MacNativeInterface::releaseInsertSnapshot() {
  _sessionElement.reset();
  _sessionWindow.reset();
  // Whatever ends the snapshot ends the watch over the session's
  // activations with it.
  _sessionTargetPid = 0;
  _sessionClosed = false;
  _sessionTargetInFront = false;
  _sessionSwitchedTo = 0;
}

void MacNativeInterface::runAfter(std::chrono::nanoseconds delay, std::function<void(MacNativeInterface&)> step) {
  // Deferred work cannot be cancelled, so the closure must not touch `this`
  // unless the instance is still alive when it runs.
  std::weak_ptr<const bool> alive = _alive;
  MacNativeInterface* self = this;
  dispatchAfter(delay, [alive = std::move(alive), self, step = std::move(step)]() {
    if (alive.expired()) return;
    if (step) step(*self);
  });
}

void dispatchAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  // Deferred work is a native delivery like any other: it runs under the
  // lock, whichever thread the main queue is drained on. The queue owns the
  // closure, so work it throws away is destroyed, not leaked, and is no
  // longer counted as outstanding.
  auto outstanding = std::make_shared<const OutstandingDeferredStep>();
  platform::mainqueue::after(delay, [work = std::move(work), outstanding = std::move(outstanding)]() {
    NativeLock lock(nativeMutex());
    // Each deferred step is a delivery of its own.
    MessagingScope scope;
    if (work) work();
  });
}

bool readAxDebugSwitch() { return std::getenv("CORVANE_AX_DEBUG") != nullptr; }

}  // namespace corvane
