// Bridge: the page's one-way channel to the host. window.nimbo.post(text) delivers a message.
// In the desktop window the host listens in an isolated script world that accepts only
// messages this window posts to itself; served over http (the loopback backend) the message
// goes to the same-origin path /nimbo/ipc, whose answer is script the host runs in the page.
(() => {
  const nimbo = (window.nimbo = window.nimbo || {});
  if (nimbo.post) return;
  if (location.protocol === 'http:' || location.protocol === 'https:') {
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
