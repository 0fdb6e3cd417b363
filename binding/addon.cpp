// The JavaScript face of corvane_native: the Node-API entry points, Init with
// the fifteen exports, the synchronous bindings and the two callback bridges
// that carry native focus and element events to the JavaScript thread.

// When a worker's environment shuts down with items still queued on a bridge,
// the host runs them in an environment that can no longer run JavaScript.
// Converting the payload then fails, and rethrowing that failure would end
// the whole process; node-addon-api drops such unthrowable errors with this.
#define NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS
#include <napi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "corvane/NativeInterface.h"

namespace {

using corvane::ActiveAppInfo;
using corvane::ElementBounds;
using corvane::NativeInterface;
using corvane::TrackerEvent;

// ---- Process-wide state ------------------------------------------------------

// One instance per process, shared by every JavaScript environment that loads
// the module.
std::unique_ptr<NativeInterface> g_nativeInterface;

// std::unique_ptr frees the instance before it lets go of the pointer, so a
// plain static holder would still look full while the destructor runs. This
// guard is destroyed first (it is declared after the holder) and empties the
// holder before the instance goes.
struct HolderTeardown {
  HolderTeardown() = default;
  HolderTeardown(const HolderTeardown&) = delete;
  HolderTeardown& operator=(const HolderTeardown&) = delete;
  ~HolderTeardown() {
    std::unique_ptr<NativeInterface> doomed = std::move(g_nativeInterface);
    doomed.reset();
  }
};
HolderTeardown g_holderTeardown;

void CallFocusJs(Napi::Env env, Napi::Function callback, void* context, std::string* name);
void CallElementJs(Napi::Env env, Napi::Function callback, void* context, TrackerEvent* event);

using FocusTsfn = Napi::TypedThreadSafeFunction<void, std::string, CallFocusJs>;
using ElementTsfn = Napi::TypedThreadSafeFunction<void, TrackerEvent, CallElementJs>;

FocusTsfn g_focusTsfn;
ElementTsfn g_elementTsfn;
bool g_focusTsfnActive = false;
bool g_elementTsfnActive = false;

// The native side may report from another thread than the one that starts and
// stops a bridge, and a worker's environment may finalise the handle it
// created on its own thread. Each bridge's flag and handle are therefore only
// read or changed under its mutex, and the handle is only used while the flag
// says it is live. `current` names the handle that armed the bridge, so a
// finaliser can tell whether it is finalising that one or an older one.
// `orphaned` marks a bridge the host disarmed by finalising its handle: the
// native side still runs with the bridge's callback, so the next start must
// stop it first, as it would for an armed bridge.
struct BridgeGuard {
  std::mutex mutex;
  uint64_t nextGeneration = 0;
  uint64_t current = 0;
  bool orphaned = false;
};
BridgeGuard g_focusGuard;
BridgeGuard g_elementGuard;

// ---- Bridges -----------------------------------------------------------------

// The host finalises a thread-safe function after a release in abort mode and
// also on its own when the environment that created it shuts down. In the
// second case the bridge is still armed with a handle that is about to be
// freed: disarm it so nothing touches that handle again.
void FinaliseBridgeHandle(bool& active, BridgeGuard& guard, uint64_t generation) {
  std::lock_guard<std::mutex> lock(guard.mutex);
  if (active && guard.current == generation) {
    active = false;
    guard.orphaned = true;
  }
}

void FinaliseFocusHandle(Napi::Env, uint64_t* generation, void*) {
  std::unique_ptr<uint64_t> owned(generation);
  FinaliseBridgeHandle(g_focusTsfnActive, g_focusGuard, *owned);
}

void FinaliseElementHandle(Napi::Env, uint64_t* generation, void*) {
  std::unique_ptr<uint64_t> owned(generation);
  FinaliseBridgeHandle(g_elementTsfnActive, g_elementGuard, *owned);
}

// The JavaScript side. A null environment means the queue is being emptied at
// abort or finalisation: the item is only freed.
void CallFocusJs(Napi::Env env, Napi::Function callback, void*, std::string* name) {
  std::unique_ptr<std::string> item(name);
  if (env == nullptr || callback.IsEmpty()) return;
  callback.Call(env.Undefined(), {Napi::String::New(env, item->data(), item->size())});
}

void CallElementJs(Napi::Env env, Napi::Function callback, void*, TrackerEvent* event) {
  std::unique_ptr<TrackerEvent> item(event);
  if (env == nullptr || callback.IsEmpty()) return;
  Napi::Object object = Napi::Object::New(env);
  object.Set("type", Napi::String::New(env, item->type.data(), item->type.size()));
  if (item->hasBounds) {
    Napi::Object bounds = Napi::Object::New(env);
    bounds.Set("x", Napi::Number::New(env, item->x));
    bounds.Set("y", Napi::Number::New(env, item->y));
    bounds.Set("width", Napi::Number::New(env, item->width));
    bounds.Set("height", Napi::Number::New(env, item->height));
    object.Set("bounds", bounds);
  } else {
    object.Set("bounds", env.Null());
  }
  callback.Call(env.Undefined(), {object});
}

// The native side: stateless, reads flag and handle on every call.
template <typename Tsfn, typename Payload>
void QueueOnBridge(Tsfn& tsfn, const bool& active, BridgeGuard& guard, Payload&& payload) {
  std::lock_guard<std::mutex> lock(guard.mutex);
  if (!active) return;
  auto item = std::make_unique<std::decay_t<Payload>>(std::forward<Payload>(payload));
  if (tsfn.NonBlockingCall(item.get()) == napi_ok) item.release();
}

void DeliverFocus(std::string name) { QueueOnBridge(g_focusTsfn, g_focusTsfnActive, g_focusGuard, std::move(name)); }

void DeliverElementEvent(TrackerEvent event) {
  QueueOnBridge(g_elementTsfn, g_elementTsfnActive, g_elementGuard, std::move(event));
}

template <typename Tsfn>
void DisarmBridge(Tsfn& tsfn, bool& active, BridgeGuard& guard) {
  std::lock_guard<std::mutex> lock(guard.mutex);
  guard.orphaned = false;
  if (!active) return;
  tsfn.Abort();
  active = false;
}

// Creates the handle over `callback`, unreferences it and arms the bridge.
template <typename Tsfn, typename Finaliser>
void ArmBridge(Napi::Env env, const Napi::Function& callback, const char* resourceName, Tsfn& tsfn, bool& active,
               BridgeGuard& guard, Finaliser finaliser) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(guard.mutex);
    generation = ++guard.nextGeneration;
  }
  auto token = std::make_unique<uint64_t>(generation);
  Tsfn created = Tsfn::New(env, callback, resourceName, 0, 1, static_cast<void*>(nullptr), finaliser, token.get());
  // From here the finaliser owns the token.
  token.release();
  if (static_cast<napi_threadsafe_function>(created) != nullptr) created.Unref(env);
  std::lock_guard<std::mutex> lock(guard.mutex);
  tsfn = created;
  guard.current = generation;
  active = true;
}

bool IsFunctionArgument(const Napi::CallbackInfo& info) { return info.Length() >= 1 && info[0].IsFunction(); }

// ---- Exports -------------------------------------------------------------------

Napi::Value StartFocusObserver(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!IsFunctionArgument(info)) {
    Napi::TypeError::New(env, "Expected function argument").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  if (!g_nativeInterface) return env.Undefined();
  bool armed;
  {
    std::lock_guard<std::mutex> lock(g_focusGuard.mutex);
    armed = g_focusTsfnActive || g_focusGuard.orphaned;
  }
  if (armed) {
    g_nativeInterface->stopFocusObserver();
    DisarmBridge(g_focusTsfn, g_focusTsfnActive, g_focusGuard);
  }
  ArmBridge(env, info[0].As<Napi::Function>(), "focusCallback", g_focusTsfn, g_focusTsfnActive, g_focusGuard,
            FinaliseFocusHandle);
  g_nativeInterface->startFocusObserver([](std::string name) { DeliverFocus(std::move(name)); });
  return env.Undefined();
}

Napi::Value StopFocusObserver(const Napi::CallbackInfo& info) {
  if (g_nativeInterface) g_nativeInterface->stopFocusObserver();
  DisarmBridge(g_focusTsfn, g_focusTsfnActive, g_focusGuard);
  return info.Env().Undefined();
}

Napi::Value StartElementEvents(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!IsFunctionArgument(info)) {
    Napi::TypeError::New(env, "Expected function argument").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  if (!g_nativeInterface) return Napi::Boolean::New(env, false);
  bool armed;
  {
    std::lock_guard<std::mutex> lock(g_elementGuard.mutex);
    armed = g_elementTsfnActive || g_elementGuard.orphaned;
  }
  if (armed) {
    g_nativeInterface->stopElementEvents();
    DisarmBridge(g_elementTsfn, g_elementTsfnActive, g_elementGuard);
  }
  ArmBridge(env, info[0].As<Napi::Function>(), "elementEventCallback", g_elementTsfn, g_elementTsfnActive,
            g_elementGuard, FinaliseElementHandle);
  bool started =
      g_nativeInterface->startElementEvents([](TrackerEvent event) { DeliverElementEvent(std::move(event)); });
  if (!started) DisarmBridge(g_elementTsfn, g_elementTsfnActive, g_elementGuard);
  return Napi::Boolean::New(env, started);
}

Napi::Value StopElementEvents(const Napi::CallbackInfo& info) {
  if (g_nativeInterface) g_nativeInterface->stopElementEvents();
  DisarmBridge(g_elementTsfn, g_elementTsfnActive, g_elementGuard);
  return info.Env().Undefined();
}

Napi::Value LogWindowServerState(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return env.Undefined();
  if (info.Length() >= 1 && info[0].IsString()) {
    g_nativeInterface->logWindowServerState(info[0].As<Napi::String>().Utf8Value());
  }
  return env.Undefined();
}

Napi::Value GetFocusedElementText(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return Napi::String::New(env, "", 0);
  std::string text = g_nativeInterface->getFocusedElementText();
  return Napi::String::New(env, text.data(), text.size());
}

Napi::Value InjectText(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsString()) {
    Napi::TypeError::New(env, "Expected string argument").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  if (!g_nativeInterface) return Napi::Boolean::New(env, false);
  std::string text = info[0].As<Napi::String>().Utf8Value();
  return Napi::Boolean::New(env, g_nativeInterface->injectText(text));
}

Napi::Value BeginInsertSession(const Napi::CallbackInfo& info) {
  if (g_nativeInterface) g_nativeInterface->beginInsertSession();
  return info.Env().Undefined();
}

Napi::Value EndInsertSession(const Napi::CallbackInfo& info) {
  if (g_nativeInterface) g_nativeInterface->endInsertSession();
  return info.Env().Undefined();
}

Napi::Value GetFocusedElementBounds(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return env.Null();
  // Owned here, freed once the object is built or a conversion throws.
  std::unique_ptr<ElementBounds> bounds(g_nativeInterface->getFocusedElementBounds());
  if (!bounds) return env.Null();
  Napi::Object object = Napi::Object::New(env);
  object.Set("x", Napi::Number::New(env, bounds->x));
  object.Set("y", Napi::Number::New(env, bounds->y));
  object.Set("width", Napi::Number::New(env, bounds->width));
  object.Set("height", Napi::Number::New(env, bounds->height));
  return object;
}

Napi::Value RequestAccessibilityPermission(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return Napi::Boolean::New(env, false);
  return Napi::Boolean::New(env, g_nativeInterface->requestAccessibilityPermission());
}

Napi::Value IsAccessibilityTrusted(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return Napi::Boolean::New(env, false);
  return Napi::Boolean::New(env, g_nativeInterface->isAccessibilityTrusted());
}

Napi::Value GetActiveAppInfo(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return env.Null();
  std::unique_ptr<ActiveAppInfo> app(g_nativeInterface->getActiveAppInfo());
  if (!app) return env.Null();
  Napi::Object object = Napi::Object::New(env);
  object.Set("appId", Napi::String::New(env, app->appId.data(), app->appId.size()));
  object.Set("name", Napi::String::New(env, app->name.data(), app->name.size()));
  object.Set("kind", Napi::String::New(env, app->kind.data(), app->kind.size()));
  return object;
}

Napi::Value GetMillisSinceLastClick(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return Napi::Number::New(env, 2147483647.0);
  return Napi::Number::New(env, static_cast<double>(g_nativeInterface->getMillisSinceLastClick()));
}

Napi::Value IsOwnAppFrontmost(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!g_nativeInterface) return Napi::Boolean::New(env, false);
  return Napi::Boolean::New(env, g_nativeInterface->isOwnAppFrontmost());
}

// ---- Registration ------------------------------------------------------------

Napi::Object Init(Napi::Env env, Napi::Object exports) {
#ifndef CORVANE_BINDING_EMPTY_HOLDER
  // A second environment (a worker) keeps the instance the first one made.
  if (!g_nativeInterface) g_nativeInterface = corvane::createNativeInterface();
#endif
  // No name and no data: each function is known only by the property holding it.
  exports.Set("startFocusObserver", Napi::Function::New(env, StartFocusObserver));
  exports.Set("stopFocusObserver", Napi::Function::New(env, StopFocusObserver));
  exports.Set("startElementEvents", Napi::Function::New(env, StartElementEvents));
  exports.Set("stopElementEvents", Napi::Function::New(env, StopElementEvents));
  exports.Set("logWindowServerState", Napi::Function::New(env, LogWindowServerState));
  exports.Set("getFocusedElementText", Napi::Function::New(env, GetFocusedElementText));
  exports.Set("injectText", Napi::Function::New(env, InjectText));
  exports.Set("beginInsertSession", Napi::Function::New(env, BeginInsertSession));
  exports.Set("endInsertSession", Napi::Function::New(env, EndInsertSession));
  exports.Set("getFocusedElementBounds", Napi::Function::New(env, GetFocusedElementBounds));
  exports.Set("requestAccessibilityPermission", Napi::Function::New(env, RequestAccessibilityPermission));
  exports.Set("isAccessibilityTrusted", Napi::Function::New(env, IsAccessibilityTrusted));
  exports.Set("getActiveAppInfo", Napi::Function::New(env, GetActiveAppInfo));
  exports.Set("getMillisSinceLastClick", Napi::Function::New(env, GetMillisSinceLastClick));
  exports.Set("isOwnAppFrontmost", Napi::Function::New(env, IsOwnAppFrontmost));
  return exports;
}

}  // namespace

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  try {
    return Init(Napi::Env(env), Napi::Object(env, exports));
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
}

}  // extern "C"
