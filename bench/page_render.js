// The rendering bench's page script, run in the real app by -eval (see
// page_render.sh). It pushes fleets of 500 rows as the core does (a whole
// document through window.__qmPush) and measures, from the push to the end of the
// next frame: the first draw of 500 rows after an empty fleet, and a push
// that changes one row of 500. Results reach the app log as page-call names
// ("bridge <- bench.first.123.4"); the core refuses them, only the log line
// counts.
(async () => {
  const say = (word) =>
    window.call(('bench.' + word).replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 64)).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (pred()) return true;
    return false;
  };
  // The end of the next frame: the frame's callbacks run, then style, layout
  // and paint; a message posted from the callback arrives after them.
  const nextFrame = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => resolve(performance.now());
        ch.port2.postMessage(0);
      }),
    );
  const ms = (v) => v.toFixed(1);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  try {
    if (!(await until(() => window.STATE && window.STATE.loaded && (window.STATE.workstations || []).length > 0, 45000))) {
      await say('error.no-fleet');
      return;
    }
    const base = window.STATE;
    const template = base.workstations[0];
    const N = 500;
    const rows = (changed) =>
      Array.from({ length: N }, (_, i) => {
        const name = 'ws-' + String(i).padStart(3, '0');
        return {
          ...template,
          origin: 'bench',
          name,
          key: 'bench|' + template.namespace + '/' + name,
          statusLabel: i === changed ? template.statusLabel + ' ' + changed : template.statusLabel,
        };
      });
    // Above every delivery the core will reach while this runs, so the core's
    // own pushes are dropped as older.
    let delivery = 1e12;
    // Where the time goes: parsing the script that holds the document, the
    // page's handling of the push (the rows' render follows in a microtask)
    // and the wait for the end of the frame after it.
    const handled = [];
    const parsed = [];
    const page = window.__qmPush;
    let entered = 0;
    window.__qmPush = (doc) => {
      entered = performance.now();
      page(doc);
    };
    const push = (list) => {
      const text = JSON.stringify({ ...base, delivery: delivery++, workstations: list });
      const t0 = performance.now();
      // The page's Content-Security-Policy refuses eval, so the core's
      // script (the document as an object literal) is stood in for by
      // parsing the same text as JSON, which costs the engine about as much.
      window.__qmPush(JSON.parse(text));
      parsed.push(entered - t0);
      handled.push(performance.now() - t0);
      return t0;
    };

    const first = [];
    let elements = 0;
    for (let round = 0; round < 5; round++) {
      push([]);
      await nextFrame();
      await sleep(300);
      const t0 = push(rows(-1));
      first.push((await nextFrame()) - t0);
      elements = document.getElementsByTagName('*').length;
      await sleep(300);
    }
    const firstHandled = handled.filter((_, i) => i % 2 === 1);
    const firstParsed = parsed.filter((_, i) => i % 2 === 1);
    handled.length = 0;
    parsed.length = 0;
    const one = [];
    for (let round = 0; round < 15; round++) {
      const t0 = push(rows(round % 7));
      one.push((await nextFrame()) - t0);
      await sleep(150);
    }
    await say('first.median.' + ms(median(first)));
    await say('first.max.' + ms(Math.max(...first)));
    await say('one.median.' + ms(median(one)));
    await say('one.max.' + ms(Math.max(...one)));
    await say('first.handled.' + ms(median(firstHandled)));
    await say('first.parsed.' + ms(median(firstParsed)));
    await say('one.handled.' + ms(median(handled)));
    await say('one.parsed.' + ms(median(parsed)));
    await say('elements.' + elements);
  } catch (e) {
    await say('error.' + e);
  } finally {
    window.call('quitApp');
  }
})();
