// Benchmark probe, run in the page's own world before the page's script when
// the host is started with TARNWELL_BENCH_SCRIPT naming this file. It only
// observes and logs, except on the bench's own function keys (F7 to F9),
// which the page does not bind. Every line starts with "tarnwell-bench " and
// carries JSON; times in "at" are milliseconds since the epoch.
(() => {
  const log = (kind, data) => console.log("tarnwell-bench " + JSON.stringify({ kind, ...data }));
  const epoch = () => performance.timeOrigin + performance.now();
  const rows = () => document.getElementsByClassName("thread-row");
  // Rows in the list: a list that draws only the rows near the view tells its
  // length on each row drawn (aria-setsize); otherwise every row is there.
  const rowCount = () => {
    const size = Number(rows()[0]?.getAttribute("aria-setsize"));
    return size > 0 ? size : rows().length;
  };

  // The road to the first inbox: every fetch and bridge call with its start
  // and end, in milliseconds since the document's time origin.
  const trace = [];
  const since = () => Math.round(performance.now() * 10) / 10;
  // Whether this start found a stored first screen of the Inbox (the page's key).
  let storedFirstScreen = false;
  try {
    storedFirstScreen = window.localStorage.getItem("inbox-first-screen") !== null;
  } catch {}
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input).replace(/^[a-z]+:\/\/[^/]+/, "").slice(0, 60);
    const entry = { what: "fetch " + url, start: since() };
    trace.push(entry);
    return realFetch(input, init).then(
      (response) => ((entry.end = since()), response),
      (error) => ((entry.end = since()), Promise.reject(error)),
    );
  };
  const calls = new Map();
  document.addEventListener("tarnwell:call", (event) => {
    try {
      const call = JSON.parse(event.detail);
      const entry = { what: "bridge " + (call.cmd ?? call.kind), start: since() };
      trace.push(entry);
      calls.set(call.id, entry);
    } catch {}
  });
  document.addEventListener("tarnwell:reply", (event) => {
    try {
      const entry = calls.get(JSON.parse(event.detail).id);
      if (entry) entry.end = since();
    } catch {}
  });
  let traceLogged = false;
  const logTrace = () => {
    if (traceLogged) return;
    traceLogged = true;
    log("trace", { at: epoch(), origin: performance.timeOrigin, storedFirstScreen, entries: trace.concat(pageMarks()) });
  };
  let loadFrameSeen = false;
  window.addEventListener("load", () => {
    trace.push({ what: "load event seen", start: since() });
    // A page that never holds 60 rows (a test build) still tells where its start went.
    setTimeout(logTrace, 3000);
    requestAnimationFrame(() => {
      loadFrameSeen = true;
      trace.push({ what: "frame after the load event", start: since() });
    });
  });
  document.addEventListener("DOMContentLoaded", () => {
    trace.push({ what: "DOMContentLoaded", start: since() });
    requestAnimationFrame(() => trace.push({ what: "first frame", start: since() }));
  });
  // Until the inbox shows, every stretch of 20 ms or more in which the main
  // thread ran no timer: the work that holds up the first page.
  let beat = since();
  const heartbeat = () => {
    const now = since();
    if (now - beat >= 20) trace.push({ what: "main thread busy", start: beat, end: now });
    beat = now;
    if (!inboxSeen || !loadFrameSeen) setTimeout(heartbeat, 0);
  };
  setTimeout(heartbeat, 0);

  // The document's own load: parsing done, DOMContentLoaded and the load event.
  const navigationMarks = () => {
    const nav = performance.getEntriesByType("navigation")[0];
    if (!nav) return [];
    const steps = [
      ["document interactive", nav.domInteractive],
      ["DOMContentLoaded handlers", nav.domContentLoadedEventStart, nav.domContentLoadedEventEnd],
      ["document complete", nav.domComplete],
      ["load event", nav.loadEventStart, nav.loadEventEnd],
    ];
    return steps
      .filter(([, start]) => start > 0)
      .map(([what, start, end]) => (end > 0 ? { what, start: since0(start), end: since0(end) } : { what, start: since0(start) }));
  };
  const resourceMarks = () =>
    performance.getEntriesByType("resource").map((entry) => ({
      what: `resource ${entry.name.replace(/^[a-z]+:\/\/[^/]+/, "").slice(0, 50)}`,
      start: since0(entry.startTime),
      end: since0(entry.responseEnd),
    }));
  // Those, the resources' loads, the page's own marks and measures
  // (performance.mark / measure) and the browser's paint timings, where it has them.
  const pageMarks = () =>
    [...navigationMarks(), ...resourceMarks()].concat(["mark", "measure", "paint"].flatMap((type) =>
      performance.getEntriesByType(type).map((entry) =>
        entry.duration > 0
          ? { what: `${type} ${entry.name}`, start: since0(entry.startTime), end: since0(entry.startTime + entry.duration) }
          : { what: `${type} ${entry.name}`, start: since0(entry.startTime) },
      ),
    ));
  const since0 = (ms) => Math.round(ms * 10) / 10;

  // First page on screen: the first animation frame after 60 rows exist.
  let inboxSeen = false;
  let rowSeen = false;
  const inboxWatch = new MutationObserver(() => {
    if (!rowSeen && rows().length > 0) {
      rowSeen = true;
      trace.push({ what: "first row in the document", start: since() });
      requestAnimationFrame(() => trace.push({ what: "frame after the first row", start: since() }));
    }
    if (inboxSeen || rows().length < 60) return;
    inboxSeen = true;
    inboxWatch.disconnect();
    const domAt = epoch();
    requestAnimationFrame(() => {
      const list = document.querySelector(".thread-list");
      const first = rows()[0].getBoundingClientRect();
      const box = list ? list.getBoundingClientRect() : first;
      log("inbox", {
        at: epoch(),
        domAt,
        rows: rows().length,
        list: [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)],
        rowHeight: first.height,
      });
      // A moment later, so marks made just after this frame are in too.
      setTimeout(logTrace, 300);
    });
  });
  inboxWatch.observe(document, { childList: true, subtree: true });

  // Key to the next animation frame. WebKitGTK stamps key events with the X
  // server's clock, which is not the page's, so the time the event reaches
  // the page (this listener runs first, in the capture phase on the window)
  // is the start; the raw stamp difference is logged beside it.
  window.addEventListener(
    "keydown",
    (event) => {
      const start = performance.now();
      const stampLag = start - event.timeStamp;
      const key = event.key;
      if (key === "Enter") watchReader(start);
      if (key === "Escape") watchList(start);
      if (key === "/" || (key === "k" && event.ctrlKey)) watchOverlay(start, key === "/" ? "search" : "palette");
      // What the press changed in the list before its frame: the two rows'
      // class and state, never the list itself.
      const list = document.querySelector(".thread-list");
      let mutations = 0;
      const watch = list ? new MutationObserver((records) => (mutations += records.length)) : null;
      watch?.observe(list, { childList: true, subtree: true, attributes: true, characterData: true });
      requestAnimationFrame(() => {
        if (watch) mutations += watch.takeRecords().length;
        watch?.disconnect();
        log("key", { key, frameMs: performance.now() - start, stampLag, mutations, at: epoch() });
      });
    },
    true,
  );

  // A prefetched thread: Enter to the frame after the reader shows messages.
  function watchReader(stamp) {
    const shown = () => document.querySelector(".thread-reader .reader-messages");
    const done = () => {
      requestAnimationFrame(() => log("open", { frameMs: performance.now() - stamp, at: epoch() }));
      watchMailFrame(stamp);
    };
    if (shown()) return done();
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      done();
    });
    watch.observe(document, { childList: true, subtree: true });
  }

  // An HTML mail: Enter to the frame after its mail frame has loaded.
  function watchMailFrame(stamp) {
    const frame = () => document.querySelector(".thread-reader iframe");
    const hook = (element) =>
      element.addEventListener(
        "load",
        () => requestAnimationFrame(() => log("open-frame", { frameMs: performance.now() - stamp, at: epoch() })),
        { once: true },
      );
    if (frame()) return hook(frame());
    const watch = new MutationObserver(() => {
      if (!frame()) return;
      watch.disconnect();
      hook(frame());
    });
    watch.observe(document, { childList: true, subtree: true });
    setTimeout(() => watch.disconnect(), 10_000);
  }

  // An overlay: the key to the frame after its panel is in the document (a panel
  // kept there while closed carries its test id only while it shows).
  function watchOverlay(stamp, which) {
    const shown = () => document.querySelector(which === "search" ? "[data-testid=search-overlay]" : "[data-testid=command-palette]");
    const done = () => requestAnimationFrame(() => log("overlay", { which, frameMs: performance.now() - stamp, at: epoch() }));
    if (shown()) return done();
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      done();
    });
    watch.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-testid"] });
  }

  // Back to the list: Escape to the list in the DOM, then to the next frame.
  function watchList(stamp) {
    // The list stays under the reader; it shows again once nothing covers it.
    const shown = () => !document.querySelector(".column-cover") && document.querySelector(".thread-list");
    if (shown()) return;
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      const domMs = performance.now() - stamp;
      requestAnimationFrame(() => log("close", { domMs, frameMs: performance.now() - stamp, at: epoch() }));
    });
    watch.observe(document, { childList: true, subtree: true });
  }

  window.addEventListener("keydown", (event) => {
    if (event.key === "F9") countQuietRefresh(event.shiftKey ? 1000 : 0);
    else if (event.key === "F8") loadRows(event.shiftKey ? 10000 : 2000);
    else if (event.key === "F7") scrollListTop();
  });

  // The main thread's longest stretch without a timer, by a zero-delay timer
  // chain: takeMs() gives it (to a tenth of a millisecond) and starts afresh.
  function watchLongestStretch() {
    let busiest = 0;
    let beatAt = performance.now();
    let beating = true;
    const beat = () => {
      const now = performance.now();
      busiest = Math.max(busiest, now - beatAt);
      beatAt = now;
      if (beating) setTimeout(beat, 0);
    };
    setTimeout(beat, 0);
    return {
      stop: () => (beating = false),
      takeMs: () => {
        const ms = Math.round(busiest * 10) / 10;
        busiest = 0;
        return ms;
      },
    };
  }

  // A quiet refresh: every DOM mutation under the root for two seconds and
  // the main thread's longest stretch without a timer meanwhile (the merge,
  // the render and the frame it brings). F9 runs the store's refresh at once
  // (the window's focus handler); Shift+F9 only watches, for a refresh the
  // mailbox watcher starts on a change made at the server, and runs one a
  // second later should none have come (one under way makes it a no-op).
  function countQuietRefresh(focusAfterMs) {
    const root = document.getElementById("root") ?? document.body;
    let mutations = 0;
    const watch = new MutationObserver((records) => (mutations += records.length));
    watch.observe(root, { childList: true, subtree: true, attributes: true, characterData: true });
    const startedAt = epoch();
    const beat = watchLongestStretch();
    const focus = () => window.dispatchEvent(new Event("focus"));
    if (focusAfterMs > 0) setTimeout(focus, focusAfterMs);
    else focus();
    setTimeout(() => {
      beat.stop();
      watch.disconnect();
      log("quiet-refresh", { mutations, busyMs: beat.takeMs(), startedAt, at: epoch(), rows: rowCount() });
    }, focusAfterMs + 2000);
  }

  // Infinite scroll as a user would drive it: the list to its end until the
  // rows are there (or nothing more comes), then back to the top.
  function loadRows(target) {
    const list = document.querySelector(".thread-list");
    if (!list) return log("rows", { rows: rowCount(), error: "no list" });
    const startedAt = epoch();
    let lastCount = -1;
    let still = 0;
    // The main thread's longest stretch without a timer while each page comes
    // in: its merge and render, the work a page costs the page.
    const pages = [];
    const beat = watchLongestStretch();
    const step = () => {
      const count = rowCount();
      if (count !== lastCount && lastCount >= 0) {
        pages.push({ rows: count, busyMs: beat.takeMs() });
      }
      if (count >= target || still > 50) {
        beat.stop();
        list.scrollTop = 0;
        requestAnimationFrame(() => log("rows", { rows: count, ms: epoch() - startedAt, at: epoch(), pages }));
        return;
      }
      still = count === lastCount ? still + 1 : 0;
      lastCount = count;
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event("scroll"));
      setTimeout(step, 50);
    };
    step();
  }

  function scrollListTop() {
    const list = document.querySelector(".thread-list");
    if (list) list.scrollTop = 0;
    requestAnimationFrame(() => log("top", { at: epoch() }));
  }

  log("probe", { at: epoch() });
})();
