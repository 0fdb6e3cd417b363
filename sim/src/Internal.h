// Private state of the simulated desktop: the object model shared by the
// Core Foundation, accessibility, graphics and AppKit stand-ins, and the one
// desktop they all act on. Every entry point takes the one recursive lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/sim/Desktop.h"
#include "platform/AppKit.h"
#include "platform/Services.h"

namespace corvane::sim::detail {

// ---- Objects ---------------------------------------------------------------

enum class Kind : int {
  String = 1,
  Number,
  Boolean,
  Array,
  Dictionary,
  AXUIElement,
  AXObserver,
  AXValue,
  CGEvent,
  CGEventSource,
  RunningApplication,
  NotificationToken,
  EventMonitor,
  Notification,
  Event,
};

const char* kindName(Kind k);
// Type ids handed out by the *GetTypeID functions: distinct per kind.
inline CFTypeID typeIdOf(Kind k) { return 0x100 + static_cast<CFTypeID>(k); }

constexpr uint32_t kMagic = 0xC0FFEE42u;

struct Obj {
  explicit Obj(Kind k) : kind(k) {}
  virtual ~Obj() = default;
  // Frees what the object holds once its count reaches zero; the object
  // itself stays behind as a tombstone so a later use is caught.
  virtual void onDeath() {}
  uint32_t magic = kMagic;
  Kind kind;
  long rc = 1;
  bool immortal = false;
};

struct StrObj : Obj {
  StrObj() : Obj(Kind::String) {}
  std::string bytes;
  bool ptrAvailable = false;
  void onDeath() override { std::string().swap(bytes); }
};

struct NumObj : Obj {
  NumObj() : Obj(Kind::Number) {}
  bool isDouble = false;
  long i = 0;
  double d = 0;
};

struct BoolObj : Obj {
  explicit BoolObj(bool v) : Obj(Kind::Boolean), value(v) { immortal = true; }
  bool value;
};

struct ArrObj : Obj {
  ArrObj() : Obj(Kind::Array) {}
  std::vector<CFTypeRef> items;  // each retained
  void onDeath() override;
};

struct DictObj : Obj {
  DictObj() : Obj(Kind::Dictionary) {}
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // keys and values retained
  void onDeath() override;
};

// The system-wide element's id: no element of the tree has it.
constexpr ElementId kSystemWideId = -1;

struct ElemObj : Obj {
  ElemObj() : Obj(Kind::AXUIElement) {}
  ElementId id = 0;  // 0: made for a pid that runs no application; kSystemWideId
  pid_t pid = 0;
  // AXUIElementSetMessagingTimeout on this reference, in seconds; 0 uses the
  // process-wide timeout. It belongs to the reference, not to the element:
  // other references to the same element keep their own.
  float messagingTimeout = 0;
};

struct CGRectLike {
  CGPoint origin;
  CGSize size;
};
struct CFRangeLike {
  CFIndex location;
  CFIndex length;
};

struct AXValObj : Obj {
  AXValObj() : Obj(Kind::AXValue) {}
  AXValueType type = kAXValueTypeIllegal;
  unsigned char data[sizeof(CGRectLike)] = {};
};

struct Source;

struct Registration {
  ElementId element;
  std::string name;
  void* refcon;
};

struct ObserverObj : Obj {
  ObserverObj() : Obj(Kind::AXObserver) {}
  pid_t pid = 0;
  AXObserverCallback callback = nullptr;
  Source* source = nullptr;  // owned; outlives the observer as its tombstone does
  std::vector<Registration> registrations;
  void onDeath() override;  // drops its registrations and leaves the live set
};

// A run-loop source: not a counted object, owned by its observer.
struct Source {
  uint32_t magic = kMagic ^ 0x5;
  ObserverObj* owner = nullptr;
};

struct EventObj : Obj {
  EventObj() : Obj(Kind::CGEvent) {}
  CGKeyCode key = 0;
  bool down = false;
  CGEventFlags flags = 0;
};

struct EventSourceObj : Obj {
  EventSourceObj() : Obj(Kind::CGEventSource) {}
  CGEventSourceStateID state = kCGEventSourceStateCombinedSessionState;
};

// What a running-application object knows about its process, fixed when the
// object is made (as the real object keeps answering after the process quits).
struct AppSnapshot {
  pid_t pid = 0;
  std::optional<std::string> bundleId;
  std::optional<std::string> name;
  bool respondsToActivate = true;
};

struct RunningAppObj : Obj {
  RunningAppObj() : Obj(Kind::RunningApplication) {}
  AppSnapshot app;
  CFStringRef bundle = nullptr;  // made on first request, released at death
  CFStringRef name = nullptr;
  void onDeath() override;
};

struct TokenObj : Obj {
  TokenObj() : Obj(Kind::NotificationToken) {}
  std::function<void(const platform::Notification&)> handler;
  void onDeath() override { handler = nullptr; }
};

struct MonitorObj : Obj {
  MonitorObj() : Obj(Kind::EventMonitor) {}
  uint64_t mask = 0;
  std::function<void(id)> handler;
  void onDeath() override { handler = nullptr; }
};

struct NotificationObj : Obj {
  NotificationObj() : Obj(Kind::Notification) {}
  AppSnapshot app;
};

struct NSEventObj : Obj {
  NSEventObj() : Obj(Kind::Event) {}
  pid_t pid = 0;
};

// Prints the message to stderr and aborts.
[[noreturn]] void fail(const std::string& message);
std::string hexPtr(const void* p);

// Checks that `p` is a live object (aborting with `fn` in the message
// otherwise) and returns it.
Obj* live(const void* p, const char* fn);
// The same, also requiring the kind.
template <typename T>
T* liveAs(const void* p, Kind k, const char* fn) {
  Obj* o = live(p, fn);
  if (o->kind != k)
    fail(std::string(fn) + ": expected " + kindName(k) + ", got " + kindName(o->kind) + " " + hexPtr(p));
  return static_cast<T*>(o);
}

// Registers a new object (count 1, counted live).
void noteBorn(Obj* o);
template <typename T>
T* make() {
  T* o = new T();
  noteBorn(o);
  return o;
}
void retainObj(Obj* o);
void releaseObj(Obj* o, const char* fn);

// Object factories (each +1).
CFStringRef makeString(const std::string& bytes);
CFStringRef constantString(const std::string& bytes);
CFNumberRef makeLong(long v);
CFNumberRef makeDouble(double v);
CFArrayRef makeArray(const std::vector<CFTypeRef>& items);  // retains the items
CFDictionaryRef makeDict(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries);
AXUIElementRef makeElementRef(ElementId id, pid_t pid);
AXValueRef makeAXValue(AXValueType type, const void* data);
std::string stringBytes(CFStringRef s);
// The description %@ prints.
std::string describe(CFTypeRef obj);

// ---- The desktop -------------------------------------------------------------

struct Element {
  ElementId id = 0;
  pid_t pid = 0;
  ElementId parent = 0;
  std::string role;
  std::vector<ElementId> children;
  std::map<std::string, Value> explicitValues;
  std::set<std::string> removed;
  std::map<std::string, AXError> failRead;
  std::map<std::string, AXError> refuseWrite;
  std::map<std::string, AXError> failAction;
  std::optional<Frame> frame;
  AXError failGetPid = kAXErrorSuccess;
  bool valid = true;
  bool allSelected = false;
};

struct App {
  AppSpec spec;
  ElementId element = 0;
  ElementId focused = 0;
  // How long the application takes to answer a round trip, and whether it
  // answers at all (setResponseTime, setHung).
  int64_t responseNs = 0;
  bool hung = false;
};

struct Work {
  std::function<void()> fn;
  // This process's main-thread work (deliveries, the main queue) runs only
  // while the main run loop runs; the rest of the system's (another
  // application acting on a request) runs as the clock moves.
  bool onMainThread = true;
};

// What outlives a reset: the object model's books (live counts, constant
// strings, the live observers, tokens and monitors the code under test still
// holds, and the main run loop's sources), the pools in progress, the id and
// sequence counters that must never repeat, and the process's own settings.
struct Registry {
  Registry();

  std::map<std::string, long> liveByType;
  std::map<std::string, StrObj*> constants;
  std::vector<ObserverObj*> observers;                   // live ones, in creation order
  std::vector<std::pair<Source*, std::string>> runLoop;  // main run loop: (source, mode)
  std::vector<TokenObj*> center;                         // tokens, one reference each
  std::vector<MonitorObj*> monitors;                     // monitors, one reference each
  long poolDepth = 0;
  std::vector<void*> pools;

  // Never reused, so references from before a reset stay invalid.
  ElementId nextId = 1;
  // Orders work queued at the same time; a run of the main run loop in
  // progress across a reset still compares against it.
  uint64_t nextSeq = 0;

  // The modes the main thread's own runs of the main run loop are in,
  // innermost last: they belong to calls in progress.
  std::vector<std::string> mainRunModes;

  bool logEcho = true;
};

// The desktop proper: everything a test builds, drives and reads back.
// reset() replaces it with a default-made one, so every field starts again
// from its initializer here; anything that must outlive a reset belongs in
// the Registry instead.
struct Desktop {
  std::map<pid_t, App> apps;
  std::map<ElementId, Element> elements;
  std::optional<pid_t> frontmost;
  bool trusted = true;
  bool grantOnPrompt = false;
  long prompts = 0;
  AXError observerCreateFailure = kAXErrorSuccess;
  bool cstringPtrAvailable = true;
  bool failSourceCreate = false;
  bool failKeyboardCreate = false;
  bool windowListNull = false;
  std::vector<WindowInfo> windowInfos;

  std::vector<PasteboardItem> pasteboard;
  long changeCount = 1;
  // The change count this process's last clearContents produced: writes
  // succeed only while nobody has changed the pasteboard since.
  long ownedChangeCount = 0;

  std::vector<KeyEvent> keyEvents;
  std::vector<Paste> pastes;
  std::vector<ActivationRequest> activationRequests;
  std::vector<ElementId> raised;

  std::vector<std::string> log;

  std::map<std::string, long> calls;
  std::map<std::pair<std::string, std::string>, long> namedCalls;

  // The process-wide messaging timeout set on the system-wide element, in
  // seconds; 0 is the default.
  float globalMessagingTimeout = 0;
  // Virtual time spent waiting in accessibility calls since the counts were
  // reset, in all and within the piece of main-queue work that runs now, and
  // the longest such wait of one piece of work.
  int64_t blockedNs = 0;
  int64_t deliveryBlockedNs = 0;
  int64_t longestDeliveryBlockedNs = 0;

  // Virtual clock, nanoseconds since the base time, and the main queue.
  int64_t clockNs = 0;
  std::map<std::pair<int64_t, uint64_t>, Work> queue;

  // Whether the host runs the main run loop around its JavaScript.
  bool hostRunsMainRunLoop = true;
};

// Replaces the desktop with an empty one; the registry stays.
void resetDesktop();

Desktop& desktop();
Registry& registry();
std::recursive_mutex& mutex();
using Lock = std::lock_guard<std::recursive_mutex>;

void count(const char* fn);
void count(const char* fn, const std::string& name);

// The messaging timeout when nothing else is set, as on macOS.
constexpr int64_t kDefaultMessagingTimeoutNs = 6'000'000'000;
// The host's thread waits: the clock moves on and nothing runs.
void block(int64_t ns);
// The wait of one round trip through `ref` to the application `app`
// (null: nobody answers at once): blocks for the application's response
// time, or for the reference's messaging timeout when the application is
// hung or slower than that. kAXErrorCannotComplete when the timeout ran out.
AXError roundTrip(const ElemObj& ref, const App* app);

constexpr double kBaseTime = 800000000.0;
// dispatch_time values are virtual nanoseconds shifted by this, so no time is
// ever DISPATCH_TIME_NOW (0) even with the clock moved back.
constexpr uint64_t kDispatchEpoch = 1ull << 50;

void enqueue(int64_t atNs, std::function<void()> fn);
void enqueueOutsideProcess(int64_t atNs, std::function<void()> fn);
// Takes the first queued item that is due by `upToNs`, was queued before
// `seqLimit` and is of a kind asked for, and moves the clock to its time.
bool takeDue(int64_t upToNs, uint64_t seqLimit, bool mainThreadWork, bool outsideWork, Work& out);
// Runs a taken item without the desktop's lock `l`, which it takes again.
void runDelivery(std::unique_lock<std::recursive_mutex>& l, Work& work);

Element* findElement(ElementId id);
App* findApp(pid_t pid);
// What a running-application object made now knows of the application.
AppSnapshot snapshotOf(const App& app);
bool isAncestor(ElementId ancestor, ElementId e);
// Queues deliveries of `name` on `element` to the observers registered for it.
void post(ElementId element, const std::string& name);
// Makes `pid` frontmost now; posts the activation notification unless it
// already was.
void activateNow(pid_t pid);
void recordLog(const std::string& line);

// Accessibility values: a fresh CF object for a desktop value (+1), the
// value a written CF object stands for, and what a read of an attribute
// gives before any injected read fault.
CFTypeRef valueToCF(const Value& v);
std::optional<Value> cfToValue(CFTypeRef cf);
AXError readAttribute(Element& e, const std::string& attr, std::optional<Value>& out);

}  // namespace corvane::sim::detail
