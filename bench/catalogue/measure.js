// The catalogue benchmark's measurements, run in the page's own world by both engines: by
// Playwright in Chromium, and in the real window's WebKitGTK by a driver script that the window
// adds to each page. Each figure is taken against a plain <table> built from the same rows in
// the same page. A development build of the client is needed (window.__lumoraDev).
(() => {
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const toRows = (list) =>
    list.map((p) => ({ name: p.file_name, type: p.file_style, size: p.file_size, modifiedTime: p.create_time }));

  /** Resolves with performance.now() once `done()` holds after a DOM change, layout forced. */
  function whenDom(target, done) {
    return new Promise((resolveDom) => {
      const check = () => {
        if (!done()) return false;
        // Layout included: reading a geometry forces it.
        void document.querySelector('[data-testid="table-area"]')?.scrollHeight;
        void document.body.getBoundingClientRect();
        resolveDom(performance.now());
        return true;
      };
      if (check()) return;
      const observer = new MutationObserver(() => {
        if (check()) observer.disconnect();
      });
      observer.observe(target, { childList: true, subtree: true });
    });
  }
  // The rows in the document, a block at a time: read in every measured frame, so it costs no
  // more than the plain table's own count (a selector over 5,000 rows took about 5 ms a frame).
  const rowCount = () => {
    let rows = 0;
    for (const block of document.querySelectorAll('.paper-body > .paper-rows')) {
      rows += block.childElementCount;
    }
    return rows;
  };
  // Rows on show per the status bar.
  const shown = () => {
    const text = document.querySelector('[data-testid="status-count"]')?.textContent ?? '';
    return Number(/显示 (\d+)/.exec(text)?.[1] ?? -1);
  };

  // The baseline: a plain table in a scroll box of the table area's size.
  function plainTable(rows) {
    const area = document.querySelector('[data-testid="table-area"]').getBoundingClientRect();
    const box = document.createElement('div');
    box.style.cssText = `position:fixed;left:${area.left}px;top:${area.top}px;width:${area.width}px;height:${area.height}px;overflow:auto;background:#fff;z-index:9999`;
    const table = document.createElement('table');
    const body = document.createElement('tbody');
    table.appendChild(body);
    box.appendChild(table);
    document.body.appendChild(box);
    const append = (list, from) => {
      const fragment = document.createDocumentFragment();
      list.forEach((row, i) => {
        const tr = document.createElement('tr');
        for (const text of [from + i + 1, row.type, row.name, row.size, row.type, row.modifiedTime, '']) {
          const td = document.createElement('td');
          td.textContent = String(text);
          tr.appendChild(td);
        }
        fragment.appendChild(tr);
      });
      body.appendChild(fragment);
    };
    append(rows, 0);
    void box.scrollHeight;
    return { box, body, append };
  }

  // Scrolls a box from top to bottom, one view-height per frame. The longest frame, in ms, and
  // where it fell: its number among the frames, how far down the box was, and whether rows were
  // added to the box meanwhile (the catalogue loads its next page at the bottom).
  // `loading()` holds while a page the box asked for is on its way: the scroll goes on, frame
  // by frame, until that page is drawn, since its arrival is part of scrolling to the end.
  async function scrollFrames(box, rows = rowCount, label = 'scroll', loading = () => false) {
    box.scrollTop = 0;
    await nextFrame();
    await nextFrame();
    performance.mark(`${label}-start`);
    const frames = [];
    const before = rows();
    let last = performance.now();
    while (box.scrollTop + box.clientHeight < box.scrollHeight - 1 || loading()) {
      box.scrollTop += box.clientHeight;
      const top = box.scrollTop;
      await nextFrame();
      const now = performance.now();
      frames.push({ ms: now - last, top, rows: rows() });
      last = now;
    }
    performance.mark(`${label}-end`);
    let longest = 0;
    frames.forEach((f, i) => {
      if (f.ms > frames[longest].ms) longest = i;
    });
    const slowest = frames[longest] ?? { ms: 0, top: 0, rows: before };
    const sorted = frames.map((f) => f.ms).sort((a, b) => a - b);
    return {
      ms: slowest.ms,
      frame: longest + 1,
      frames: frames.length,
      top: Math.round(slowest.top),
      addedBefore: slowest.rows - before,
      // The frame under the longest: whether the longest stands alone.
      second: sorted.at(-2) ?? 0,
      over50: frames.filter((f) => f.ms > 50).length,
      // Each frame over 50 ms: its length, number, position and the rows added before it.
      slow: frames
        .map((f, i) => ({ ms: f.ms, frame: i + 1, top: Math.round(f.top), added: f.rows - before }))
        .filter((f) => f.ms > 50),
      first: frames[0]?.ms ?? 0,
    };
  }

  const catalogue = () => window.__lumoraDev.catalogue;
  const listUrl = (page) =>
    `${window.__lumoraDev.api.API_CONFIG.BASE_URL}/paper/list?page=${page}&page_size=100`;

  async function toRoute(path) {
    await window.__lumoraDev.router.push(path);
    await nextFrame();
  }

  // 1. Route entry to the first 100 rows, against fetching page 1 into a plain table.
  async function entry(token, runs) {
    const ours = [];
    const plain = [];
    for (let i = 0; i < runs; i++) {
      await toRoute('/dashboard');
      let t0 = performance.now();
      void window.__lumoraDev.router.push('/exam');
      const t1 = await whenDom(document.body, () => shown() >= 100 && rowCount() > 0);
      ours.push(t1 - t0);
      t0 = performance.now();
      const body = await (await fetch(listUrl(1), { headers: { Authorization: `Bearer ${token}` } })).json();
      const { box } = plainTable(toRows(body.data.list));
      plain.push(performance.now() - t0);
      box.remove();
    }
    return { ours: median(ours), plain: median(plain) };
  }

  // 2. Appending one page at `target` rows: from the answer's arrival to all its rows in the
  //    DOM (the status bar's count alone could run ahead of rows still to be drawn), layout
  //    included.
  async function appendAt(token, target) {
    const c = catalogue();
    while (c.fileList.value.length < target && c.state.pagination.hasMore) await c.loadMore();
    const ours = [];
    const plain = [];
    for (let i = 0; i < 3; i++) {
      const before = c.fileList.value.length;
      const original = window.fetch;
      let arrival = 0;
      window.fetch = async (...args) => {
        const response = await original(...args);
        arrival = performance.now();
        return response;
      };
      try {
        const done = whenDom(
          document.body,
          () => shown() >= before + 100 && rowCount() >= before + 100,
        );
        await c.loadMore();
        ours.push((await done) - arrival);
      } finally {
        window.fetch = original;
      }
      const rows = c.fileList.value;
      const text = await (await fetch(listUrl(2), { headers: { Authorization: `Bearer ${token}` } })).text();
      const table = plainTable(rows);
      const t0 = performance.now();
      table.append(toRows(JSON.parse(text).data.list), rows.length);
      void table.box.scrollHeight;
      plain.push(performance.now() - t0);
      table.box.remove();
    }
    return { ours: median(ours), plain: median(plain), rows: target };
  }

  // 3. One keystroke over 5,000 rows: the box's input event (which empties the list for the
  //    coming search) and the local filter of the rows on show by a keyword.
  async function filter() {
    const c = catalogue();
    const saved = c.fileList.value.slice(0, 5000);
    const input = document.querySelector('input[placeholder="搜索文件..."]');
    const keystroke = [];
    const local = [];
    const plain = [];
    const compute = [];
    for (let i = 0; i < 5; i++) {
      c.fileList.value = saved;
      c.state.searchKeyword = '';
      await whenDom(document.body, () => shown() === 5000);
      let t0 = performance.now();
      input.value = '期';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      keystroke.push((await whenDom(document.body, () => shown() === 0)) - t0);
      // Let the search it started run out, then time the filter of the rows on show.
      await sleep(600);
      while (c.state.pagination.loading) await sleep(20);
      c.state.searchKeyword = '';
      c.fileList.value = saved;
      await whenDom(document.body, () => shown() === 5000);
      const expected = saved.filter((r) => r.name.toLowerCase().includes('期中')).length;
      t0 = performance.now();
      c.state.searchKeyword = '期中';
      local.push((await whenDom(document.body, () => shown() === expected)) - t0);
      t0 = performance.now();
      saved.filter((r) => r.name.toLowerCase().includes('期中'));
      compute.push(performance.now() - t0);
      const table = plainTable(saved);
      t0 = performance.now();
      const kept = saved.filter((r) => r.name.toLowerCase().includes('期中'));
      table.body.replaceChildren();
      table.append(kept, 0);
      void table.box.scrollHeight;
      plain.push(performance.now() - t0);
      table.box.remove();
    }
    return { keystroke: median(keystroke), local: median(local), plain: median(plain), compute: median(compute) };
  }

  // Until the catalogue has laid its row blocks out ahead (it does so while the page is idle,
  // as it is between a user's page loads at least 1.5 s apart), at most `bound` ms. The time
  // waited, which the plain table gets too.
  async function laidOut(bound = 20_000) {
    const t0 = performance.now();
    const body = () => document.querySelector('[data-testid="table-area"] .paper-body');
    while (!body()?.hasAttribute('data-laid-out') && performance.now() - t0 < bound) await sleep(50);
    return performance.now() - t0;
  }

  // 4. Scrolling through the same 5,000 rows, against the plain table, each once the page is
  //    idle and for as long.
  async function scroll() {
    const c = catalogue();
    c.state.searchKeyword = '';
    const saved = c.fileList.value.slice(0, 5000);
    c.fileList.value = saved;
    await whenDom(document.body, () => shown() === 5000);
    const area = document.querySelector('[data-testid="table-area"]');
    const ours = [];
    const plain = [];
    const waits = [];
    for (let i = 0; i < 3; i++) {
      area.scrollTop = 0;
      waits.push(await laidOut());
      ours.push(await scrollFrames(area, rowCount, 'ours', () => c.state.pagination.loading));
      const table = plainTable(saved);
      await sleep(waits.at(-1));
      plain.push(await scrollFrames(table.box, () => table.body.rows.length, 'plain'));
      table.box.remove();
    }
    const mid = (list) => [...list].sort((a, b) => a.ms - b.ms)[Math.floor(list.length / 2)];
    return { ours: mid(ours), plain: mid(plain), runs: { ours, plain }, waits };
  }

  /** Every measurement, in order, on the catalogue page. */
  async function run({ token, runs = 5 }) {
    while (!window.__lumoraDev?.router) await sleep(50);
    await window.__lumoraDev.router.isReady();
    await toRoute('/exam');
    await whenDom(document.body, () => rowCount() > 0);
    const results = { entry: await entry(token, runs) };
    results.at1000 = await appendAt(token, 1000);
    results.at5000 = await appendAt(token, 5000);
    results.filter = await filter();
    results.scroll = await scroll();
    results.userAgent = navigator.userAgent;
    results.idleCallback = typeof window.requestIdleCallback === 'function';
    return results;
  }

  /** The WebKitGTK side, signed in by bench/window.mjs: measures, then posts the figures (or
   * the error) to the bench's collector. */
  async function drive({ token, collector }) {
    const post = (path, text) => fetch(collector + path, { method: 'POST', body: text });
    try {
      const results = await run({ token });
      // The web process's memory with every row loaded and the page idle, read from outside.
      await laidOut();
      await post('/memory', String(rowCount()));
      await post('/results', JSON.stringify(results));
    } catch (error) {
      await post('/error', String(error?.stack ?? error));
    }
  }

  window.__catalogueBench = { run, drive };
})();
