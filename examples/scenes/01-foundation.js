// Scene: a small desktop with this app, a text editor and a browser; the
// module reports trust, the permission prompt, the frontmost application and
// the window server's view of this app's windows.
'use strict';

exports.title = 'trust, the permission prompt, the frontmost application, the window dump';

exports.run = async function run({ addon, sim, settle, print, show }) {
  const ownPid = sim.ownPid();
  const own = sim.addApp({ pid: ownPid, bundleId: 'com.corvane.overlay', name: 'Corvane' });
  sim.addWindow(own, { x: 40, y: 40, width: 420, height: 96 });
  const editor = sim.addApp({ pid: 5101, bundleId: 'com.example.texteditor', name: 'Text Editor' });
  const editorWindow = sim.addWindow(editor, { x: 200, y: 120, width: 900, height: 640 }, { AXTitle: 'notes.txt' });
  sim.addFramed(editorWindow, 'AXTextArea', { x: 210, y: 160, width: 880, height: 590 }, { AXValue: 'Dear team,' });
  const browser = sim.addApp({ pid: 5102, bundleId: 'com.example.browser', name: 'Browser' });
  sim.addWindow(browser, { x: 0, y: 24, width: 1280, height: 776 });

  // What the window server lists: two windows of this app (one hidden, with
  // no on-screen entry) and one of the editor, which the dump leaves out.
  sim.addWindowInfo({ ownerPid: ownPid, number: 301, layer: 0, alpha: 1, onscreen: true,
    bounds: { X: 40, Y: 40, Width: 420, Height: 96 } });
  sim.addWindowInfo({ ownerPid: ownPid, number: 302, layer: 3, alpha: 0.5,
    bounds: { X: 40, Y: 150, Width: 420, Height: 200 } });
  sim.addWindowInfo({ ownerPid: 5101, number: 410, layer: 0, alpha: 1, onscreen: true,
    bounds: { X: 200, Y: 120, Width: 900, Height: 640 } });

  print('-- accessibility trust');
  sim.setTrusted(false);
  sim.setGrantOnPrompt(true);
  show('isAccessibilityTrusted()', addon.isAccessibilityTrusted());
  show('requestAccessibilityPermission()', addon.requestAccessibilityPermission());
  print(`(the system showed its permission prompt ${sim.promptCount()} time(s); the user granted access)`);
  show('isAccessibilityTrusted()', addon.isAccessibilityTrusted());
  show('requestAccessibilityPermission()', addon.requestAccessibilityPermission());

  print('-- the frontmost application');
  show('getActiveAppInfo() with nothing in front', addon.getActiveAppInfo());
  sim.activate(5101);
  await settle(0);
  show('getActiveAppInfo() with Text Editor in front', addon.getActiveAppInfo());
  show('isOwnAppFrontmost()', addon.isOwnAppFrontmost());
  sim.activate(5102);
  await settle(0);
  show('getActiveAppInfo() with Browser in front', addon.getActiveAppInfo());
  sim.activate(ownPid);
  await settle(0);
  show('isOwnAppFrontmost() with this app in front', addon.isOwnAppFrontmost());
  // With the host in front, the answer is the application the user was in
  // before, which only the focus observer keeps track of.
  show('getActiveAppInfo() with this app in front', addon.getActiveAppInfo());
  print('(null: the focus observer is not running, so no application before this one was followed)');
  addon.startFocusObserver(() => {});
  sim.activate(5101);
  await settle(0);
  sim.activate(ownPid);
  await settle(0);
  show('getActiveAppInfo() with this app in front, after Text Editor, observer running', addon.getActiveAppInfo());
  addon.stopFocusObserver();
  show('getMillisSinceLastClick() before any click', addon.getMillisSinceLastClick());

  print('-- the window server dump');
  sim.clearLog();
  addon.logWindowServerState('demo');
  for (const line of sim.logLines()) print(line);
};
