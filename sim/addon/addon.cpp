// The simulated desktop's control add-on: the desktop control API for
// JavaScript (JS tests, the demo, host applications' own tests). It links the
// same desktop library as corvane_native.node, so both see one desktop.
#include <optional>

#include "Convert.h"
#include "platform/Services.h"

namespace corvane::simaddon {
namespace {

using Info = const Napi::CallbackInfo&;

Napi::Value undefined(Info info) { return info.Env().Undefined(); }
Napi::Value number(Info info, double d) { return Napi::Number::New(info.Env(), d); }

// ---- Building -----------------------------------------------------------

Napi::Value Reset(Info info) {
  sim::reset();
  return undefined(info);
}

Napi::Value OwnPid(Info info) { return number(info, sim::ownPid()); }

Napi::Value AddApp(Info info) {
  Args args(info, "addApp");
  return number(info, static_cast<double>(sim::addApp(args.appSpec(0))));
}

Napi::Value AppElement(Info info) {
  Args args(info, "appElement");
  return number(info, static_cast<double>(sim::appElement(args.pid(0))));
}

Napi::Value AddElement(Info info) {
  Args args(info, "addElement");
  sim::ElementId parent = args.element(0, "parent");
  std::string role = args.string(1, "role");
  return number(info, static_cast<double>(sim::addElement(parent, role, args.attributes(2))));
}

Napi::Value AddWindow(Info info) {
  Args args(info, "addWindow");
  sim::ElementId app = args.element(0, "app");
  sim::Frame frame = args.frame(1);
  return number(info, static_cast<double>(sim::addWindow(app, frame, args.attributes(2))));
}

Napi::Value AddFramed(Info info) {
  Args args(info, "addFramed");
  sim::ElementId parent = args.element(0, "parent");
  std::string role = args.string(1, "role");
  sim::Frame frame = args.frame(2);
  return number(info, static_cast<double>(sim::addFramed(parent, role, frame, args.attributes(3))));
}

Napi::Value SetFrame(Info info) {
  Args args(info, "setFrame");
  sim::ElementId element = args.element(0);
  sim::setFrame(element, args.frame(1));
  return undefined(info);
}

Napi::Value Frame(Info info) {
  Args args(info, "frame");
  return toJs(info.Env(), sim::frame(args.element(0)));
}

Napi::Value SetAttribute(Info info) {
  Args args(info, "setAttribute");
  sim::ElementId element = args.element(0);
  std::string name = args.string(1, "attribute");
  sim::setAttribute(element, name, args.value(2));
  return undefined(info);
}

Napi::Value RemoveAttribute(Info info) {
  Args args(info, "removeAttribute");
  sim::ElementId element = args.element(0);
  sim::removeAttribute(element, args.string(1, "attribute"));
  return undefined(info);
}

Napi::Value FailAttribute(Info info) {
  Args args(info, "failAttribute");
  sim::ElementId element = args.element(0);
  std::string name = args.string(1, "attribute");
  sim::failAttribute(element, name, args.code(2));
  return undefined(info);
}

Napi::Value RefuseWrite(Info info) {
  Args args(info, "refuseWrite");
  sim::ElementId element = args.element(0);
  std::string name = args.string(1, "attribute");
  sim::refuseWrite(element, name, args.code(2));
  return undefined(info);
}

Napi::Value Attribute(Info info) {
  Args args(info, "attribute");
  sim::ElementId element = args.element(0);
  std::optional<sim::Value> value = sim::attribute(element, args.string(1, "attribute"));
  return value ? toJs(info.Env(), *value) : info.Env().Null();
}

Napi::Value FailGetPid(Info info) {
  Args args(info, "failGetPid");
  sim::ElementId element = args.element(0);
  sim::failGetPid(element, args.code(1));
  return undefined(info);
}

Napi::Value FailAction(Info info) {
  Args args(info, "failAction");
  sim::ElementId element = args.element(0);
  std::string action = args.string(1, "action");
  sim::failAction(element, action, args.code(2));
  return undefined(info);
}

Napi::Value PidOf(Info info) {
  Args args(info, "pidOf");
  return number(info, sim::pidOf(args.element(0)));
}

// ---- Driving it as a user would ----------------------------------------

Napi::Value Activate(Info info) {
  Args args(info, "activate");
  sim::activate(args.pid(0));
  return undefined(info);
}

Napi::Value SetNoFrontmost(Info info) {
  sim::setNoFrontmost();
  return undefined(info);
}

Napi::Value FrontmostPid(Info info) {
  std::optional<pid_t> pid = sim::frontmostPid();
  return pid ? number(info, *pid) : info.Env().Null();
}

Napi::Value Focus(Info info) {
  Args args(info, "focus");
  sim::focus(args.element(0));
  return undefined(info);
}

Napi::Value ClearFocus(Info info) {
  Args args(info, "clearFocus");
  sim::clearFocus(args.element(0, "app"));
  return undefined(info);
}

Napi::Value Click(Info info) {
  Args args(info, "click");
  sim::click(args.element(0));
  return undefined(info);
}

Napi::Value MouseDown(Info info) {
  Args args(info, "mouseDown");
  sim::mouseDown(args.pid(0));
  return undefined(info);
}

Napi::Value MoveWindow(Info info) {
  Args args(info, "moveWindow");
  sim::ElementId window = args.element(0, "window");
  double dx = args.number(1, "dx");
  double dy = args.number(2, "dy");
  sim::moveWindow(window, dx, dy);
  return undefined(info);
}

Napi::Value Destroy(Info info) {
  Args args(info, "destroy");
  sim::destroy(args.element(0));
  return undefined(info);
}

Napi::Value Quit(Info info) {
  Args args(info, "quit");
  sim::quit(args.pid(0));
  return undefined(info);
}

Napi::Value PostNotification(Info info) {
  Args args(info, "postNotification");
  sim::ElementId element = args.element(0);
  sim::postNotification(element, args.string(1, "notification"));
  return undefined(info);
}

// ---- Time ---------------------------------------------------------------

Napi::Value Now(Info info) { return number(info, sim::now()); }

Napi::Value Advance(Info info) {
  Args args(info, "advance");
  return number(info, static_cast<double>(sim::advance(args.number(0, "ms"))));
}

Napi::Value AdvanceUntilIdle(Info info) {
  Args args(info, "advanceUntilIdle");
  double limitMs = args.has(0) ? args.number(0, "limitMs") : sim::kIdleLimitMs;
  return number(info, static_cast<double>(sim::advanceUntilIdle(limitMs)));
}

Napi::Value NextPendingDelay(Info info) {
  std::optional<double> delay = sim::nextPendingDelay();
  return delay ? number(info, *delay) : info.Env().Null();
}

Napi::Value MoveClock(Info info) {
  Args args(info, "moveClock");
  sim::moveClock(args.number(0, "ms"));
  return undefined(info);
}

Napi::Value PendingWork(Info info) { return number(info, static_cast<double>(sim::pendingWork())); }

// ---- Who runs the main run loop -----------------------------------------

Napi::Value SetHostRunsMainRunLoop(Info info) {
  Args args(info, "setHostRunsMainRunLoop");
  sim::setHostRunsMainRunLoop(args.boolean(0, "runs"));
  return undefined(info);
}

Napi::Value HostRunsMainRunLoop(Info info) { return Napi::Boolean::New(info.Env(), sim::hostRunsMainRunLoop()); }

// ---- Pasteboard ---------------------------------------------------------

Napi::Value UserCopy(Info info) {
  Args args(info, "userCopy");
  sim::userCopy(args.pasteboardItems(0));
  return undefined(info);
}

Napi::Value UserCopyString(Info info) {
  Args args(info, "userCopyString");
  sim::userCopyString(args.string(0, "text"));
  return undefined(info);
}

Napi::Value Pasteboard(Info info) { return toJs(info.Env(), sim::pasteboard()); }

Napi::Value PasteboardString(Info info) {
  std::optional<std::string> text = sim::pasteboardString();
  return text ? Napi::String::New(info.Env(), *text) : info.Env().Null();
}

Napi::Value PasteboardChangeCount(Info info) {
  return number(info, static_cast<double>(sim::pasteboardChangeCount()));
}

// ---- What the code under test did --------------------------------------

Napi::Value KeyEvents(Info info) { return toJs(info.Env(), sim::keyEvents()); }
Napi::Value Pastes(Info info) { return toJs(info.Env(), sim::pastes()); }

Napi::Value ActivationRequests(Info info) { return toJs(info.Env(), sim::activationRequests()); }

Napi::Value RaisedWindows(Info info) { return toJs(info.Env(), sim::raisedWindows()); }

Napi::Value LogLines(Info info) { return toJs(info.Env(), sim::logLines()); }

Napi::Value ClearLog(Info info) {
  sim::clearLog();
  return undefined(info);
}

Napi::Value SetLogEcho(Info info) {
  Args args(info, "setLogEcho");
  sim::setLogEcho(args.boolean(0, "on"));
  return undefined(info);
}

Napi::Value CallCount(Info info) {
  Args args(info, "callCount");
  std::string function = args.string(0, "function");
  if (!args.has(1)) return number(info, static_cast<double>(sim::callCount(function)));
  return number(info, static_cast<double>(sim::callCount(function, args.string(1, "name"))));
}

Napi::Value AxCallCount(Info info) { return number(info, static_cast<double>(sim::axCallCount())); }

Napi::Value RoundTripCount(Info info) { return number(info, static_cast<double>(sim::roundTripCount())); }

Napi::Value BlockedMs(Info info) { return number(info, sim::blockedMs()); }

Napi::Value LongestDeliveryBlockMs(Info info) { return number(info, sim::longestDeliveryBlockMs()); }

Napi::Value ResetCallCounts(Info info) {
  sim::resetCallCounts();
  return undefined(info);
}

Napi::Value LiveObjects(Info info) {
  Args args(info, "liveObjects");
  return number(info, static_cast<double>(sim::liveObjects(args.string(0, "typeName"))));
}

Napi::Value TotalLiveObjects(Info info) { return number(info, static_cast<double>(sim::totalLiveObjects())); }

Napi::Value LiveObjectsByType(Info info) { return toJs(info.Env(), sim::liveObjectsByType()); }

Napi::Value RunLoopSourceCount(Info info) { return number(info, static_cast<double>(sim::runLoopSourceCount())); }

Napi::Value LiveObserverCount(Info info) { return number(info, static_cast<double>(sim::liveObserverCount())); }

Napi::Value Registrations(Info info) { return toJs(info.Env(), sim::registrations()); }

Napi::Value WorkspaceObserverCount(Info info) {
  return number(info, static_cast<double>(sim::workspaceObserverCount()));
}

Napi::Value MouseMonitorCount(Info info) { return number(info, static_cast<double>(sim::mouseMonitorCount())); }

// ---- Slow and hung applications ------------------------------------------

Napi::Value SetResponseTime(Info info) {
  Args args(info, "setResponseTime");
  pid_t pid = args.pid(0);
  sim::setResponseTime(pid, args.number(1, "ms"));
  return undefined(info);
}

Napi::Value SetHung(Info info) {
  Args args(info, "setHung");
  pid_t pid = args.pid(0);
  sim::setHung(pid, args.boolean(1, "hung"));
  return undefined(info);
}

// ---- Faults and choices --------------------------------------------------

Napi::Value SetTrusted(Info info) {
  Args args(info, "setTrusted");
  sim::setTrusted(args.boolean(0, "trusted"));
  return undefined(info);
}

Napi::Value SetGrantOnPrompt(Info info) {
  Args args(info, "setGrantOnPrompt");
  sim::setGrantOnPrompt(args.boolean(0, "grant"));
  return undefined(info);
}

Napi::Value PromptCount(Info info) { return number(info, static_cast<double>(sim::promptCount())); }

Napi::Value FailObserverCreate(Info info) {
  Args args(info, "failObserverCreate");
  sim::failObserverCreate(args.code(0));
  return undefined(info);
}

Napi::Value SetCStringPtrAvailable(Info info) {
  Args args(info, "setCStringPtrAvailable");
  sim::setCStringPtrAvailable(args.boolean(0, "available"));
  return undefined(info);
}

Napi::Value FailEventSourceCreate(Info info) {
  Args args(info, "failEventSourceCreate");
  sim::failEventSourceCreate(args.boolean(0, "fail"));
  return undefined(info);
}

Napi::Value FailKeyboardEventCreate(Info info) {
  Args args(info, "failKeyboardEventCreate");
  sim::failKeyboardEventCreate(args.boolean(0, "fail"));
  return undefined(info);
}

Napi::Value AddWindowInfo(Info info) {
  Args args(info, "addWindowInfo");
  sim::addWindowInfo(args.windowInfo(0));
  return undefined(info);
}

Napi::Value SetWindowListNull(Info info) {
  Args args(info, "setWindowListNull");
  sim::setWindowListNull(args.boolean(0, "null"));
  return undefined(info);
}

struct Export {
  const char* name;
  Napi::Value (*fn)(Info);
};

constexpr Export kExports[] = {
    {"reset", Reset},
    {"ownPid", OwnPid},
    {"addApp", AddApp},
    {"appElement", AppElement},
    {"addElement", AddElement},
    {"addWindow", AddWindow},
    {"addFramed", AddFramed},
    {"setFrame", SetFrame},
    {"frame", Frame},
    {"setAttribute", SetAttribute},
    {"removeAttribute", RemoveAttribute},
    {"failAttribute", FailAttribute},
    {"refuseWrite", RefuseWrite},
    {"attribute", Attribute},
    {"failGetPid", FailGetPid},
    {"failAction", FailAction},
    {"pidOf", PidOf},
    {"activate", Activate},
    {"setNoFrontmost", SetNoFrontmost},
    {"frontmostPid", FrontmostPid},
    {"focus", Focus},
    {"clearFocus", ClearFocus},
    {"click", Click},
    {"mouseDown", MouseDown},
    {"moveWindow", MoveWindow},
    {"destroy", Destroy},
    {"quit", Quit},
    {"postNotification", PostNotification},
    {"now", Now},
    {"advance", Advance},
    {"advanceUntilIdle", AdvanceUntilIdle},
    {"nextPendingDelay", NextPendingDelay},
    {"moveClock", MoveClock},
    {"pendingWork", PendingWork},
    {"setHostRunsMainRunLoop", SetHostRunsMainRunLoop},
    {"hostRunsMainRunLoop", HostRunsMainRunLoop},
    {"userCopy", UserCopy},
    {"userCopyString", UserCopyString},
    {"pasteboard", Pasteboard},
    {"pasteboardString", PasteboardString},
    {"pasteboardChangeCount", PasteboardChangeCount},
    {"keyEvents", KeyEvents},
    {"pastes", Pastes},
    {"activationRequests", ActivationRequests},
    {"raisedWindows", RaisedWindows},
    {"logLines", LogLines},
    {"clearLog", ClearLog},
    {"setLogEcho", SetLogEcho},
    {"callCount", CallCount},
    {"axCallCount", AxCallCount},
    {"roundTripCount", RoundTripCount},
    {"resetCallCounts", ResetCallCounts},
    {"blockedMs", BlockedMs},
    {"longestDeliveryBlockMs", LongestDeliveryBlockMs},
    {"liveObjects", LiveObjects},
    {"totalLiveObjects", TotalLiveObjects},
    {"liveObjectsByType", LiveObjectsByType},
    {"runLoopSourceCount", RunLoopSourceCount},
    {"liveObserverCount", LiveObserverCount},
    {"registrations", Registrations},
    {"workspaceObserverCount", WorkspaceObserverCount},
    {"mouseMonitorCount", MouseMonitorCount},
    {"setResponseTime", SetResponseTime},
    {"setHung", SetHung},
    {"setTrusted", SetTrusted},
    {"setGrantOnPrompt", SetGrantOnPrompt},
    {"promptCount", PromptCount},
    {"failObserverCreate", FailObserverCreate},
    {"setCStringPtrAvailable", SetCStringPtrAvailable},
    {"failEventSourceCreate", FailEventSourceCreate},
    {"failKeyboardEventCreate", FailKeyboardEventCreate},
    {"addWindowInfo", AddWindowInfo},
    {"setWindowListNull", SetWindowListNull},
};

// The platform's constants a test names, each taken from its one declaration
// (the platform's own, which the stand-in headers mirror): only the names are
// listed here.
struct NamedConstant {
  const char* name;
  double value;
};
#define CORVANE_NAMED(constant) \
  NamedConstant { #constant, static_cast<double>(constant) }
const NamedConstant kConstants[] = {
    // Accessibility error codes.
    CORVANE_NAMED(kAXErrorSuccess),
    CORVANE_NAMED(kAXErrorFailure),
    CORVANE_NAMED(kAXErrorIllegalArgument),
    CORVANE_NAMED(kAXErrorInvalidUIElement),
    CORVANE_NAMED(kAXErrorInvalidUIElementObserver),
    CORVANE_NAMED(kAXErrorCannotComplete),
    CORVANE_NAMED(kAXErrorAttributeUnsupported),
    CORVANE_NAMED(kAXErrorActionUnsupported),
    CORVANE_NAMED(kAXErrorNotificationUnsupported),
    CORVANE_NAMED(kAXErrorNotImplemented),
    CORVANE_NAMED(kAXErrorNotificationAlreadyRegistered),
    CORVANE_NAMED(kAXErrorNotificationNotRegistered),
    CORVANE_NAMED(kAXErrorAPIDisabled),
    CORVANE_NAMED(kAXErrorNoValue),
    CORVANE_NAMED(kAXErrorParameterizedAttributeUnsupported),
    CORVANE_NAMED(kAXErrorNotEnoughPrecision),
    // The virtual key codes and the Command modifier of the paste keystrokes.
    CORVANE_NAMED(kVK_ANSI_A),
    CORVANE_NAMED(kVK_ANSI_V),
    CORVANE_NAMED(kCGEventFlagMaskCommand),
};
#undef CORVANE_NAMED

Napi::Object constants(Napi::Env env) {
  Napi::Object o = Napi::Object::New(env);
  for (const NamedConstant& c : kConstants) o.Set(c.name, Napi::Number::New(env, c.value));
  // The pasteboard's plain-text type.
  o.Set("kStringType", Napi::String::New(env, sim::kStringType));
  o.Freeze();
  return o;
}

}  // namespace
}  // namespace corvane::simaddon

static Napi::Object InitSimControl(Napi::Env env, Napi::Object exports) {
  for (const auto& e : corvane::simaddon::kExports) exports.Set(e.name, Napi::Function::New(env, e.fn, e.name));
  exports.Set("kStringType", Napi::String::New(env, corvane::sim::kStringType));
  exports.Set("constants", corvane::simaddon::constants(env));
  return exports;
}

NODE_API_MODULE(corvane_sim, InitSimControl)
