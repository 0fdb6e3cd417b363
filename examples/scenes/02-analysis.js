// Scene: four focused fields and what the module makes of each: a field of
// a native editor, a field inside a browser page, the browser's own address
// bar and a field that reports its placeholder as its value. For each, the
// verdict lines of the text-input judgement, the bounds the overlay would be
// placed at, and the text the host would read.
'use strict';

exports.title = 'text-input verdicts, bounds and text of four focused fields';

exports.run = async function run({ addon, sim, settle, print, show }) {
  const editorPid = 5201;
  const browserPid = 5202;
  const editor = sim.addApp({ pid: editorPid, bundleId: 'com.example.texteditor', name: 'Text Editor' });
  const editorWindow = sim.addWindow(editor, { x: 200, y: 120, width: 900, height: 640 });
  const subject = sim.addFramed(editorWindow, 'AXTextField', { x: 220, y: 150, width: 600, height: 24 },
    { AXValue: 'Quarterly numbers', AXTitle: 'Subject' });
  const search = sim.addFramed(editorWindow, 'AXTextField', { x: 840, y: 150, width: 240, height: 24 },
    { AXValue: 'Search notes', AXPlaceholderValue: 'Search notes' });

  const browser = sim.addApp({ pid: browserPid, bundleId: 'com.google.Chrome', name: 'Chrome' });
  const browserWindow = sim.addWindow(browser, { x: 0, y: 24, width: 1280, height: 776 });
  const toolbar = sim.addFramed(browserWindow, 'AXToolbar', { x: 0, y: 24, width: 1280, height: 56 });
  const addressBar = sim.addFramed(toolbar, 'AXTextField', { x: 200, y: 36, width: 700, height: 30 },
    { AXValue: 'https://example.org/signup' });
  const page = sim.addFramed(browserWindow, 'AXWebArea', { x: 0, y: 80, width: 1280, height: 720 });
  const form = sim.addFramed(page, 'AXGroup', { x: 100, y: 200, width: 600, height: 300 });
  const email = sim.addFramed(form, 'AXTextField', { x: 120, y: 240, width: 400, height: 32 },
    { AXValue: 'ada@example.org', AXDOMClassList: ['input', 'input--email'] });

  addon.startFocusObserver(() => {});

  const fields = [
    ['a native editor field', editorPid, subject],
    ['a field inside a browser page', browserPid, email],
    ["the browser's address bar", browserPid, addressBar],
    ['a field showing its placeholder', editorPid, search],
  ];
  for (const [label, pid, field] of fields) {
    print(`-- ${label}`);
    sim.clearLog();
    sim.focus(field);
    sim.activate(pid);
    await settle(0);
    show('getFocusedElementBounds()', addon.getFocusedElementBounds());
    show('getFocusedElementText()', addon.getFocusedElementText());
    // A verdict logs only when it differs from the one before, whoever asked.
    const verdicts = sim.logLines().filter((line) => /^\[Corvane:(accept|skip)\]/.test(line));
    if (verdicts.length === 0) print('(no verdict line: a browser\'s own field is silently not a text input)');
    for (const line of verdicts) print(line);
  }
};
