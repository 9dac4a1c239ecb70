// Host runtime: window.runtime, the drag region, the resize bands and bound methods.
// Preceded by `window.nimbo.bindings = {Object: [methods]}` when served.
(() => {
  const nimbo = (window.nimbo = window.nimbo || {});
  if (nimbo.runtimeReady) return;
  nimbo.runtimeReady = true;
  const post = (message) => nimbo.post && nimbo.post(JSON.stringify(message));

  window.runtime = Object.assign(window.runtime || {}, {
    WindowMinimise() {
      post({ op: 'WindowMinimise' });
    },
    WindowToggleMaximise() {
      post({ op: 'WindowToggleMaximise' });
    },
    Quit() {
      post({ op: 'Quit' });
    },
    BrowserOpenURL(url) {
      post({ op: 'BrowserOpenURL', url: String(url) });
    },
  });

  // Host events: the host runs nimbo.emit(name, payload); the page listens with
  // runtime.EventsOn(name, callback), which returns the function that stops listening.
  const listeners = new Map();
  nimbo.emit = (name, payload) => {
    for (const callback of [...(listeners.get(name) || [])]) {
      try {
        callback(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  window.runtime.EventsOn = (name, callback) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => listeners.get(name).delete(callback);
  };

  // Downloads, where the host saves what the page hands over: the page announces an entry's
  // object URL before handing it over, and names entries, never paths, afterwards.
  if (nimbo.features && nimbo.features.downloads) {
    Object.assign(window.runtime, {
      DownloadExpect(entry, url) {
        post({ op: 'DownloadExpect', entry: String(entry), url: String(url) });
      },
      DownloadOpen(entry) {
        post({ op: 'DownloadOpen', entry: String(entry) });
      },
      DownloadShow(entry) {
        post({ op: 'DownloadShow', entry: String(entry) });
      },
      DownloadForget(entry) {
        post({ op: 'DownloadForget', entry: String(entry) });
      },
      DownloadList() {
        post({ op: 'DownloadList' });
      },
    });
  }

  // Bound methods: window.lumora.<Object>.<Method>(...args) → Promise.
  const pending = new Map();
  let nextId = 0;
  nimbo.callback = (id, result, error) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (error !== null && error !== undefined) call.reject(error);
    else call.resolve(result);
  };
  const bound = (window.lumora = window.lumora || {});
  for (const [object, methods] of Object.entries(nimbo.bindings || {})) {
    const target = (bound[object] = bound[object] || {});
    for (const method of methods) {
      target[method] = (...args) =>
        new Promise((resolve, reject) => {
          const id = String(++nextId);
          pending.set(id, { resolve, reject });
          post({ op: 'call', id, name: object + '.' + method, args });
        });
    }
  }

  const isFullscreen = () => !!document.fullscreenElement;

  // Drag region: the host names the property and value once the runtime reports ready.
  let dragProperty = null;
  let dragValue = null;
  let dragArmed = false;
  let pressX = 0;
  let pressY = 0;
  // A move starts only once the pointer has really travelled: a hand's jitter between the
  // two presses of a double-click, or a move the web view makes up after a relayout, must not
  // hand the pointer to the window manager, which would swallow the second click.
  const DRAG_THRESHOLD = 4;
  nimbo.setDragProperty = (property, value) => {
    dragProperty = property;
    dragValue = value;
  };

  // Click sequences. The web view counts clicks on regardless of the window changing under a
  // still pointer: after a double-click that maximised the window, the next double-click within
  // the triple-click time arrives as clicks 3 and 4 and no dblclick fires, so the window stays
  // maximised. A press after the page's viewport changed size starts a new sequence; the page
  // gets its dblclick on that sequence's second click, and none for a first click.
  // The size is compared as well as the resize event awaited: a press can be handled before
  // the web view's next rendering step has fired that event. Such a late event reports the size
  // the press already saw, and must not end the sequence that press started.
  let resizedSincePress = false;
  let pressWidth = window.innerWidth;
  let pressHeight = window.innerHeight;
  let clickOffset = 0;
  window.addEventListener('resize', () => {
    if (window.innerWidth !== pressWidth || window.innerHeight !== pressHeight) {
      resizedSincePress = true;
    }
  });
  const startSequence = (event) => {
    const resized =
      resizedSincePress || window.innerWidth !== pressWidth || window.innerHeight !== pressHeight;
    if (event.detail <= 1) clickOffset = 0;
    else if (resized) clickOffset = event.detail - 1;
    resizedSincePress = false;
    pressWidth = window.innerWidth;
    pressHeight = window.innerHeight;
  };
  const clickCount = (event) => event.detail - clickOffset;
  window.addEventListener(
    'click',
    (event) => {
      if (clickOffset === 0 || event.button !== 0 || clickCount(event) !== 2) return;
      const target = event.target;
      const init = {
        bubbles: true,
        cancelable: true,
        composed: true,
        view: window,
        detail: 2,
        screenX: event.screenX,
        screenY: event.screenY,
        clientX: event.clientX,
        clientY: event.clientY,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        button: 0,
        buttons: 0,
      };
      // After the click has reached every listener, as a native dblclick would.
      setTimeout(() => target.dispatchEvent(new MouseEvent('dblclick', init)), 0);
    },
    true,
  );
  window.addEventListener(
    'dblclick',
    (event) => {
      if (event.isTrusted && clickOffset > 0) event.stopImmediatePropagation();
    },
    true,
  );

  // Resize bands, enabled by the host after every completed page load.
  const BAND = 6;
  let bandsEnabled = false;
  let activeBand = '';
  let cursorBefore = '';
  nimbo.enableResize = () => {
    bandsEnabled = true;
  };
  // The page fills the frameless window, so its inner size is the window's outer size. The
  // outer size itself is asked of the host process, synchronously, on every read: reading it on
  // each pointer move stalls the page whenever the host is busy, as it is while it draws the
  // window for the first time.
  const bandAt = (x, y) => {
    const right = window.innerWidth - x < BAND;
    const left = x < BAND;
    const top = y < BAND;
    const bottom = window.innerHeight - y < BAND;
    if (right && bottom) return 'se-resize';
    if (left && bottom) return 'sw-resize';
    if (left && top) return 'nw-resize';
    if (top && right) return 'ne-resize';
    if (left) return 'w-resize';
    if (top) return 'n-resize';
    if (bottom) return 's-resize';
    if (right) return 'e-resize';
    return '';
  };
  const setBand = (band) => {
    const style = document.documentElement.style;
    if (band && !activeBand) cursorBefore = style.cursor;
    if (band) style.cursor = band;
    else if (activeBand) style.cursor = cursorBefore;
    activeBand = band;
  };

  window.addEventListener(
    'mousemove',
    (event) => {
      if (bandsEnabled && !isFullscreen()) setBand(bandAt(event.clientX, event.clientY));
      else if (activeBand) setBand('');
      if (dragArmed) {
        if (event.buttons === 0) {
          dragArmed = false;
        } else if (
          Math.abs(event.screenX - pressX) >= DRAG_THRESHOLD ||
          Math.abs(event.screenY - pressY) >= DRAG_THRESHOLD
        ) {
          dragArmed = false;
          post({ op: 'drag' });
        }
      }
    },
    true,
  );

  window.addEventListener(
    'mousedown',
    (event) => {
      dragArmed = false;
      startSequence(event);
      if (isFullscreen()) return;
      if (bandsEnabled && event.button === 0) {
        const band = bandAt(event.clientX, event.clientY);
        if (band) {
          // The press belongs to the window frame, not the page.
          event.preventDefault();
          event.stopImmediatePropagation();
          post({ op: 'resize', edge: band });
          return;
        }
      }
      if (event.button !== 0 || event.buttons !== 1 || clickCount(event) !== 1 || !dragProperty)
        return;
      const target = event.target instanceof Element ? event.target : event.target.parentElement;
      if (!target) return;
      const value = getComputedStyle(target).getPropertyValue(dragProperty).trim();
      dragArmed = value === dragValue;
      pressX = event.screenX;
      pressY = event.screenY;
    },
    true,
  );

  window.addEventListener(
    'mouseup',
    () => {
      dragArmed = false;
    },
    true,
  );

  post({ op: 'ready' });
})();
