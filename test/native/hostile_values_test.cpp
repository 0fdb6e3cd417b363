// Attribute values come from other processes and may be of any type. For
// every attribute the module reads, a value of the wrong type must send each
// operation that reads it down the same path as a read that failed: the same
// answer, events, log lines and effects, no abort from the strict desktop and
// nothing left alive.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InsertionScene.h"

namespace corvane::testing_support {
namespace {

using sim::Value;

// Everything an operation can be seen to do.
struct Outcome {
  std::string answer;
  std::vector<std::string> events;
  std::vector<std::string> log;
  std::vector<std::string> effects;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "answer: " << o.answer << "\n";
  for (auto& e : o.events) out << "event: " << e << "\n";
  for (auto& l : o.log) out << "log: " << l << "\n";
  for (auto& e : o.effects) out << "effect: " << e << "\n";
  return out;
}

std::string describeEvent(const TrackerEvent& e) {
  std::ostringstream out;
  out << e.type;
  if (e.hasBounds) out << "@" << e.x << "," << e.y << "," << e.width << "x" << e.height;
  return out.str();
}

class HostileValuesTest : public InsertionTest {
 public:
  // The operations below drive the scene from outside the fixture.
  using InsertionTest::events;
  using InsertionTest::make;
  using InsertionTest::scene;
  using InsertionTest::startObserving;
  using InsertionTest::valueOf;

  using Operation = std::function<std::string(HostileValuesTest&, const std::function<void()>& fault)>;

  // Element ids differ from desktop to desktop; effects name them by role in
  // the scene.
  std::string nameOf(sim::ElementId id) const {
    const std::map<sim::ElementId, const char*> names = {
        {scene.editor, "editor"},   {scene.editorWindow, "editorWindow"}, {scene.field, "field"},
        {scene.button, "button"},   {scene.browser, "browser"},           {scene.browserWindow, "browserWindow"},
        {scene.webArea, "webArea"}, {scene.webField, "webField"},         {scene.host, "host"},
        {scene.hostField, "hostField"}};
    auto it = names.find(id);
    return it == names.end() ? "element?" : it->second;
  }

  // Runs one operation on a new desktop with the fault applied where the
  // operation says, and collects what it did.
  Outcome run(const Operation& operation, const std::function<void()>& fault) {
    freshDesktop();
    build();
    events = {};
    // The last verdict is process-wide: start each run from the same one.
    shouldLogAxDecision("test-separator|hostile values");
    const auto liveBefore = sim::liveObjectsByType();
    Outcome out;
    out.answer = operation(*this, fault);
    for (auto& e : events.events) out.events.push_back(describeEvent(e));
    for (auto& line : sim::logLines())
      if (line.rfind("[Corvane] NATIVE build marker", 0) != 0) out.log.push_back(line);
    for (auto& k : sim::keyEvents())
      out.effects.push_back("key " + std::to_string(k.keyCode) + (k.down ? " down" : " up"));
    for (auto& a : sim::activationRequests()) out.effects.push_back("activate " + std::to_string(a.pid));
    for (auto w : sim::raisedWindows()) out.effects.push_back("raise " + nameOf(w));
    for (auto& [element, name] : sim::registrations()) out.effects.push_back("observe " + nameOf(element) + " " + name);
    if (m) {
      out.effects.push_back(std::string("tracked ") + (Access::trackedElement(*m) ? "element" : "-") + " " +
                            (Access::trackedWindow(*m) ? "window" : "-"));
      out.effects.push_back(std::string("session ") + (Access::sessionElement(*m) ? "element" : "-") + " " +
                            (Access::sessionWindow(*m) ? "window" : "-"));
    }
    if (auto text = sim::pasteboardString()) out.effects.push_back("pasteboard " + *text);

    m.reset();
    sim::advance(10000);
    EXPECT_EQ(sim::liveObjectsByType(), liveBefore) << "objects left alive or released too often";
    return out;
  }

  // The editor's field focused and followed.
  MacNativeInterface& followField() { return startObserving(scene.field); }
};

// ---- Operations ----------------------------------------------------------------

std::string text(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  fault();
  return "'" + ni.getFocusedElementText() + "'";
}

std::string bounds(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  fault();
  std::unique_ptr<ElementBounds> b(ni.getFocusedElementBounds());
  if (!b) return "null";
  std::ostringstream out;
  out << b->x << "," << b->y << "," << b->width << "x" << b->height;
  return out.str();
}

std::string startEvents(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  fault();
  return ni.startElementEvents(t.events.callback()) ? "true" : "false";
}

// The field tracked first, then its frame turns hostile and its window moves.
std::string windowMove(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  ni.startElementEvents(t.events.callback());
  fault();
  sim::moveWindow(t.scene.editorWindow, 10, 0);
  sim::advance(20);
  sim::moveWindow(t.scene.editorWindow, 10, 0);
  sim::advance(20);
  return "";
}

std::string inject(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  fault();
  bool result = ni.injectText("typed");
  sim::advance(1000);
  return std::string(result ? "true" : "false") + ", field holds " + t.valueOf(t.scene.field);
}

// The session begun on a field that is not tracked, so the session reads the
// focus and the window itself; the host's overlay in front meanwhile.
std::string session(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  fault();
  ni.beginInsertSession();
  std::string held = std::string(Access::sessionElement(ni) ? "element" : "-") + " " +
                     (Access::sessionWindow(ni) ? "window" : "-");
  sim::activate(sim::ownPid());
  sim::focus(t.scene.hostField);
  sim::advance(1);
  ni.endInsertSession();
  sim::advance(1500);
  return held;
}

// The application's answer is stale (a button), the snapshot field still
// says it is focused: the verification decides on the field's own answers.
std::string staleAnswer(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.followField();
  ni.beginInsertSession();
  sim::activate(sim::ownPid());
  sim::advance(1);
  sim::focus(t.scene.button);
  sim::setAttribute(t.scene.field, "AXFocused", Value::boolean(true));
  sim::advance(1);
  fault();
  ni.endInsertSession();
  sim::advance(1500);
  return "";
}

// A field inside the browser's page: the ancestor walk and the browser rules
// of the judgement.
std::string browserField(HostileValuesTest& t, const std::function<void()>& fault) {
  auto& ni = t.startObserving(t.scene.webField);
  fault();
  std::unique_ptr<ElementBounds> b(ni.getFocusedElementBounds());
  bool injected = ni.injectText("typed");
  sim::advance(1000);
  return std::string(b ? "bounds" : "null") + " " + (injected ? "true" : "false") + ", field holds " +
         t.valueOf(t.scene.webField);
}

// The page itself focused and editable.
std::string browserPage(HostileValuesTest& t, const std::function<void()>& fault) {
  sim::setAttribute(t.scene.webArea, "AXIsEditable", Value::boolean(true));
  sim::setFrame(t.scene.webArea, {0, 80, 600, 200});
  auto& ni = t.startObserving(t.scene.webArea);
  fault();
  std::unique_ptr<ElementBounds> b(ni.getFocusedElementBounds());
  return b ? "bounds" : "null";
}

// The browser followed while its focus is not anchorable: the recovery's
// steps read its focus and its windows.
std::string recovery(HostileValuesTest& t, const std::function<void()>& fault) {
  sim::activate(kBrowserPid);
  sim::focus(t.scene.browserWindow);
  fault();
  auto& ni = t.make();
  ni.startFocusObserver([](std::string) {});
  ni.startElementEvents(t.events.callback());
  sim::advance(10000);
  return "";
}

struct Row {
  const char* attribute;
  sim::ElementId DesktopScene::*element;
  std::vector<Value> wrong;
  std::vector<std::pair<const char*, std::string (*)(HostileValuesTest&, const std::function<void()>&)>> operations;
};

TEST_F(HostileValuesTest, AValueOfTheWrongTypeReadsAsAFailedRead) {
  const std::vector<Row> rows = {
      {"AXFocusedUIElement",
       &DesktopScene::editor,
       {Value::string("the field"), Value::boolean(true), Value::integer(7), Value::strings({"a", "b"})},
       {{"text", text},
        {"bounds", bounds},
        {"element events", startEvents},
        {"injectText", inject},
        {"insert session", session},
        {"stale answer", staleAnswer}}},
      {"AXFocusedUIElement", &DesktopScene::browser, {Value::boolean(true)}, {{"recovery", recovery}}},
      {"AXRole",
       &DesktopScene::field,
       {Value::integer(7), Value::boolean(false)},
       {{"bounds", bounds}, {"element events", startEvents}, {"insert session", session}}},
      {"AXSubrole", &DesktopScene::field, {Value::boolean(true)}, {{"bounds", bounds}, {"element events", startEvents}}},
      {"AXPosition",
       &DesktopScene::field,
       {Value::size(120, 140), Value::string("120,140"), Value::real(120)},
       {{"bounds", bounds}, {"element events", startEvents}, {"window move", windowMove}, {"stale answer", staleAnswer}}},
      {"AXSize",
       &DesktopScene::field,
       {Value::point(300, 24), Value::strings({"300", "24"})},
       {{"bounds", bounds}, {"element events", startEvents}, {"window move", windowMove}, {"stale answer", staleAnswer}}},
      {"AXWindow",
       &DesktopScene::field,
       {Value::boolean(true), Value::string("window"), Value::point(1, 2)},
       {{"element events", startEvents}, {"insert session", session}}},
      {"AXFocused", &DesktopScene::field, {Value::integer(1), Value::string("yes")}, {{"stale answer", staleAnswer}}},
      {"AXValue", &DesktopScene::field, {Value::real(3), Value::boolean(true)}, {{"text", text}}},
      {"AXPlaceholderValue", &DesktopScene::field, {Value::real(3)}, {{"text", text}}},
      {"AXDescription", &DesktopScene::field, {Value::boolean(true)}, {{"text", text}}},
      {"AXTitle", &DesktopScene::field, {Value::integer(0)}, {{"text", text}}},
      {"AXHelp", &DesktopScene::field, {Value::strings({"old"})}, {{"text", text}}},
      {"AXNumberOfCharacters", &DesktopScene::field, {Value::string("0"), Value::boolean(false)}, {{"text", text}}},
      {"AXDOMClassList",
       &DesktopScene::field,
       {Value::string("placeholder"), Value::array({Value::integer(1), Value::boolean(true)})},
       {{"text", text}}},
      {"AXParent",
       &DesktopScene::webField,
       {Value::string("the page"), Value::integer(3)},
       {{"browser field", browserField}}},
      {"AXRole", &DesktopScene::webArea, {Value::integer(7)}, {{"browser field", browserField}}},
      {"AXIsEditable", &DesktopScene::webArea, {Value::string("true"), Value::integer(1)}, {{"browser page", browserPage}}},
      {"AXWindows", &DesktopScene::browser, {Value::integer(3), Value::string("windows")}, {{"recovery", recovery}}},
  };

  for (const Row& row : rows) {
    for (const auto& [operationName, operation] : row.operations) {
      SCOPED_TRACE(std::string(row.attribute) + " through " + operationName);
      const Outcome failed = run(operation, [this, &row] {
        sim::failAttribute(scene.*row.element, row.attribute, kAXErrorNoValue);
      });
      for (const Value& wrong : row.wrong) {
        SCOPED_TRACE("wrong value of kind " + std::to_string(wrong.data.index()));
        const Outcome hostile = run(operation, [this, &row, &wrong] {
          sim::setAttribute(scene.*row.element, row.attribute, wrong);
        });
        EXPECT_EQ(hostile, failed);
      }
    }
  }
}

// An element where a string belongs: an AXFocusedUIElement that names the
// field through an array, and a window that is the field's own button.
TEST_F(HostileValuesTest, AnElementOfTheWrongKindInsideAnArrayIsNoElement) {
  const Outcome failed = run(text, [this] { sim::failAttribute(scene.editor, "AXFocusedUIElement", kAXErrorNoValue); });
  const Outcome hostile = run(text, [this] {
    sim::setAttribute(scene.editor, "AXFocusedUIElement", Value::array({Value::elementRef(scene.field)}));
  });
  EXPECT_EQ(hostile, failed);
  EXPECT_EQ(failed.answer, "''");
}

}  // namespace
}  // namespace corvane::testing_support
