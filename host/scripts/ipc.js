// Bridge: the page's one-way channel to the host. window.nimbo.post(text) delivers a message.
// In the desktop window the host's relay (an isolated script world on WebKitGTK, a document
// script on WebView2) accepts only messages this window posts to itself; served over http by
// the loopback backend, the message goes to the same-origin path /nimbo/ipc, whose answer is
// script the host runs in the page.
(() => {
  const nimbo = (window.nimbo = window.nimbo || {});
  if (nimbo.post) return;
  // WebView2 serves the app over http too, but its pages talk to the host through the relay.
  const native = window.chrome && window.chrome.webview;
  if (!native && (location.protocol === 'http:' || location.protocol === 'https:')) {
    let chain = Promise.resolve();
    nimbo.post = (text) => {
      chain = chain
        .then(() =>
          fetch('/nimbo/ipc', {
            method: 'POST',
            headers: { 'Content-Type': 'text/plain' },
            body: text,
          }),
        )
        .then((response) => (response.ok ? response.text() : ''))
        .then((script) => {
          if (script) (0, eval)(script);
        })
        .catch(() => {});
    };
    // Stands in for the web view's navigation-completed event.
    const loaded = () => nimbo.post('{"op":"loaded"}');
    if (document.readyState === 'complete') loaded();
    else window.addEventListener('load', loaded, { once: true });
  } else {
    nimbo.post = (text) => window.postMessage('nimbo:' + text, '*');
  }
})();
