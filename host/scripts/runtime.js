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
  nimbo.setDragProperty = (property, value) => {
    dragProperty = property;
    dragValue = value;
  };

  // Resize bands, enabled by the host after every completed page load.
  const BAND = 6;
  let bandsEnabled = false;
  let activeBand = '';
  let cursorBefore = '';
  nimbo.enableResize = () => {
    bandsEnabled = true;
  };
  const bandAt = (x, y) => {
    const right = window.outerWidth - x < BAND;
    const left = x < BAND;
    const top = y < BAND;
    const bottom = window.outerHeight - y < BAND;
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
        dragArmed = false;
        if (event.buttons !== 0) post({ op: 'drag' });
      }
    },
    true,
  );

  window.addEventListener(
    'mousedown',
    (event) => {
      dragArmed = false;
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
      if (event.button !== 0 || event.buttons !== 1 || event.detail !== 1 || !dragProperty) return;
      const target = event.target instanceof Element ? event.target : event.target.parentElement;
      if (!target) return;
      const value = getComputedStyle(target).getPropertyValue(dragProperty).trim();
      dragArmed = value === dragValue;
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
