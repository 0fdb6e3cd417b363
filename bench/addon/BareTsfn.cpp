// The yardstick for the module's two callback bridges: a bare typed
// thread-safe function with nothing around it, carrying the same payloads
// (a name, an event record) and building the same JavaScript values from
// them. bench/run.js compares how many events per second reach JavaScript
// through each bridge with how many reach it through this.
#include <napi.h>

#include <memory>
#include <string>

namespace {

struct Event {
  std::string type;
  bool hasBounds = false;
  double x = 0, y = 0, width = 0, height = 0;
};

void CallName(Napi::Env env, Napi::Function callback, void*, std::string* name) {
  std::unique_ptr<std::string> item(name);
  if (env == nullptr || callback.IsEmpty()) return;
  callback.Call(env.Undefined(), {Napi::String::New(env, item->data(), item->size())});
}

void CallEvent(Napi::Env env, Napi::Function callback, void*, Event* event) {
  std::unique_ptr<Event> item(event);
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

using NameTsfn = Napi::TypedThreadSafeFunction<void, std::string, CallName>;
using EventTsfn = Napi::TypedThreadSafeFunction<void, Event, CallEvent>;

NameTsfn g_names;
EventTsfn g_events;

template <typename Tsfn>
void Arm(Tsfn& tsfn, const Napi::CallbackInfo& info, const char* name) {
  if (info.Length() < 1 || !info[0].IsFunction()) throw Napi::TypeError::New(info.Env(), "Expected function argument");
  if (static_cast<napi_threadsafe_function>(tsfn) != nullptr) tsfn.Abort();
  tsfn = Tsfn::New(info.Env(), info[0].As<Napi::Function>(), name, 0, 1);
  tsfn.Unref(info.Env());
}

uint32_t CountArgument(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "Expected a count");
  return info[0].As<Napi::Number>().Uint32Value();
}

// Queues `count` payloads the way the bridges do: one heap copy each, handed
// over without blocking.
template <typename Tsfn, typename Payload>
Napi::Value Fire(Tsfn& tsfn, const Napi::CallbackInfo& info, const Payload& payload) {
  uint32_t count = CountArgument(info);
  uint32_t queued = 0;
  if (static_cast<napi_threadsafe_function>(tsfn) != nullptr)
    for (uint32_t i = 0; i < count; ++i) {
      auto item = std::make_unique<Payload>(payload);
      if (tsfn.NonBlockingCall(item.get()) == napi_ok) {
        item.release();
        ++queued;
      }
    }
  return Napi::Number::New(info.Env(), queued);
}

Napi::Value StartNames(const Napi::CallbackInfo& info) {
  Arm(g_names, info, "bareNames");
  return info.Env().Undefined();
}

Napi::Value StartEvents(const Napi::CallbackInfo& info) {
  Arm(g_events, info, "bareEvents");
  return info.Env().Undefined();
}

Napi::Value FireNames(const Napi::CallbackInfo& info) { return Fire(g_names, info, std::string("Editor")); }

Napi::Value FireEvents(const Napi::CallbackInfo& info) { return Fire(g_events, info, Event{"click"}); }

Napi::Value Stop(const Napi::CallbackInfo& info) {
  if (static_cast<napi_threadsafe_function>(g_names) != nullptr) g_names.Abort();
  if (static_cast<napi_threadsafe_function>(g_events) != nullptr) g_events.Abort();
  g_names = NameTsfn();
  g_events = EventTsfn();
  return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("startNames", Napi::Function::New(env, StartNames, "startNames"));
  exports.Set("startEvents", Napi::Function::New(env, StartEvents, "startEvents"));
  exports.Set("fireNames", Napi::Function::New(env, FireNames, "fireNames"));
  exports.Set("fireEvents", Napi::Function::New(env, FireEvents, "fireEvents"));
  exports.Set("stop", Napi::Function::New(env, Stop, "stop"));
  return exports;
}

}  // namespace

NODE_API_MODULE(corvane_bench_tsfn, Init)
