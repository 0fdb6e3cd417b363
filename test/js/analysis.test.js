// The focused-field queries through the module, reached as a user reaches
// them: an application comes to the front and a field in it has focus.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');

const { sim, loadAddon, buildDesktop, settle, EDITOR_PID } = require('./fixtures/desktop');

const addon = loadAddon();
const FIREFOX_PID = 4301;

test.afterEach(() => {
  addon.stopElementEvents();
  addon.stopFocusObserver();
});

async function follow(pid) {
  addon.startFocusObserver(() => {});
  sim.activate(pid);
  await settle(0);
}

// A listed browser with an address bar and a page holding a field.
function addBrowser() {
  const app = sim.addApp({ pid: FIREFOX_PID, bundleId: 'org.mozilla.firefox', name: 'Firefox' });
  const window = sim.addWindow(app, { x: 0, y: 30, width: 1200, height: 800 });
  const toolbar = sim.addFramed(window, 'AXToolbar', { x: 0, y: 30, width: 1200, height: 50 });
  const addressBar = sim.addFramed(toolbar, 'AXTextField', { x: 150, y: 40, width: 800, height: 28 }, {
    AXValue: 'https://example.org',
  });
  const page = sim.addFramed(window, 'AXWebArea', { x: 0, y: 80, width: 1200, height: 750 });
  const pageField = sim.addFramed(page, 'AXTextField', { x: 40, y: 300, width: 360, height: 30 }, {
    AXValue: 'hello',
  });
  return { addressBar, pageField };
}

test('nothing followed: no bounds and no text', () => {
  buildDesktop();
  assert.equal(addon.getFocusedElementBounds(), null);
  assert.equal(addon.getFocusedElementText(), '');
});

test('a native field: its frame and its text; a placeholder shown as value reads empty', async () => {
  const { field, button } = buildDesktop({ fieldValue: '  draft ' });
  await follow(EDITOR_PID);
  assert.deepEqual(Object.entries(addon.getFocusedElementBounds()), [
    ['x', 120],
    ['y', 140],
    ['width', 300],
    ['height', 24],
  ]);
  assert.equal(addon.getFocusedElementText(), '  draft ');

  sim.setAttribute(field, 'AXPlaceholderValue', 'draft');
  assert.equal(addon.getFocusedElementText(), '');

  sim.focus(button);
  await settle(0);
  assert.equal(addon.getFocusedElementBounds(), null);
});

test("a browser: the page's field is anchorable, the address bar is not", async () => {
  buildDesktop();
  const { addressBar, pageField } = addBrowser();
  sim.focus(pageField);
  await follow(FIREFOX_PID);
  assert.deepEqual(addon.getFocusedElementBounds(), { x: 40, y: 300, width: 360, height: 30 });

  sim.focus(addressBar);
  await settle(0);
  sim.clearLog();
  assert.equal(addon.getFocusedElementBounds(), null);
  assert.deepEqual(sim.logLines().filter((l) => l.startsWith('[Corvane:')), []);
  // Its text is still the field's own.
  assert.equal(addon.getFocusedElementText(), 'https://example.org');
});
