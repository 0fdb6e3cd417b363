// Scene: what the host hears while the user works: switching between two
// applications, clicking into fields, dragging a window (reports are limited
// to one per 16 ms, and the end of the drag is always reported) and closing
// the field the overlay was anchored to. Every callback is printed with the
// virtual time at which the host received it.
'use strict';

exports.title = 'focus names and element events on a virtual timeline';

exports.run = async function run({ addon, sim, settle, print, elapsed }) {
  const mailPid = 5301;
  const notesPid = 5302;
  sim.addApp({ pid: sim.ownPid(), bundleId: 'com.corvane.host', name: 'Corvane' });
  const mail = sim.addApp({ pid: mailPid, bundleId: 'com.example.mail', name: 'Mail' });
  const mailWindow = sim.addWindow(mail, { x: 100, y: 80, width: 900, height: 600 });
  const to = sim.addFramed(mailWindow, 'AXTextField', { x: 140, y: 120, width: 500, height: 24 }, { AXValue: '' });
  const subject = sim.addFramed(mailWindow, 'AXTextField', { x: 140, y: 160, width: 500, height: 24 },
    { AXValue: 'Lunch?' });
  const send = sim.addFramed(mailWindow, 'AXButton', { x: 880, y: 120, width: 80, height: 24 });
  const notes = sim.addApp({ pid: notesPid, bundleId: 'com.example.notes', name: 'Notes' });
  const notesWindow = sim.addWindow(notes, { x: 400, y: 300, width: 600, height: 400 });
  const page = sim.addFramed(notesWindow, 'AXTextArea', { x: 420, y: 340, width: 560, height: 340 });

  const stamp = () => `t=${String(elapsed()).padStart(5)} ms`;
  const describe = (b) => (b ? `(${b.x}, ${b.y}) ${b.width}x${b.height}` : 'no bounds');
  addon.startFocusObserver((name) => print(stamp(), 'focus     ', JSON.stringify(name)));
  print(stamp(), 'startElementEvents ->', addon.startElementEvents((e) => print(stamp(), 'event     ', e.type.padEnd(16), describe(e.bounds))));
  await settle(0);

  const step = async (label, action, ms = 0) => {
    print(`-- ${label}`);
    action();
    await settle(ms);
  };

  await step('the user clicks into the To field of Mail', () => sim.click(to));
  await settle(300);
  await step('and tabs on to the Subject field', () => sim.focus(subject));
  await settle(500);
  await step('clicks the Send button', () => sim.click(send));
  await settle(500);
  await step('switches to Notes and clicks into its page', () => sim.click(page));
  await settle(400);
  await step('switches back to Mail by clicking into Subject', () => sim.click(subject));

  print('-- drags the Mail window 120 points right over 60 ms (a move every 5 ms)');
  for (let i = 0; i < 12; i++) {
    sim.moveWindow(mailWindow, 10, 0);
    await settle(5);
  }
  // In small steps, so the trailing report shows when it arrives.
  for (let i = 0; i < 10; i++) await settle(5);
  print(`   the field is now at ${describe(sim.frame(subject))}`);

  await step('the host\'s own window comes to the front: nothing changes', () => sim.activate(sim.ownPid()));
  await settle(200);
  await step('Mail closes the Subject field', () => sim.destroy(subject), 0);
  await settle(200);
  print(`getMillisSinceLastClick() -> ${addon.getMillisSinceLastClick()}`);
};
