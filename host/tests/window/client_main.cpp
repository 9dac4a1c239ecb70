// The shipped window over a web client built for a test service. Its title follows the page's
// title, which a probe of the test's own (in a world of its own, never seen by the client)
// keeps set to what the window tests wait for and where the controls they press are.
#include "platform/linux/linux_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& frontend_dist();
}

namespace {

// "probe rows=<n> busy=<0|1> download=<x,y> panel=<x,y> open=<0|1> show=<x,y>
//  saved=<name>:<state>|…" — centres in page pixels ("-" when not shown), the downloads panel's
// entries newest first.
constexpr const char* kProbe = R"js(
(() => {
  const shown = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r : null;
  };
  const centre = (el) => {
    const r = shown(el);
    return r ? `${Math.round(r.left + r.width / 2)},${Math.round(r.top + r.height / 2)}` : '-';
  };
  const report = () => {
    const rows = document.querySelectorAll('.paper-row:not(.header)');
    const panel = document.getElementById('downloads-panel');
    const entries = [...document.querySelectorAll('#downloads-panel .download-item')].map((item) => {
      const name = item.querySelector('.download-name')?.textContent.trim() ?? '';
      const state = [...item.classList].find((c) => c.startsWith('download-') && c !== 'download-item');
      return `${name}:${(state ?? '').replace('download-', '')}`;
    });
    const title = [
      'probe',
      `rows=${rows.length}`,
      `busy=${[...document.querySelectorAll('.el-loading-mask')].some(shown) ? 1 : 0}`,
      `download=${centre(rows[0]?.querySelector('.action.download'))}`,
      `panel=${centre(document.querySelector('.downloads-btn'))}`,
      `open=${shown(panel) ? 1 : 0}`,
      `show=${centre(document.querySelector('#downloads-panel .download-show'))}`,
      `saved=${entries.join('|')}`,
    ].join(' ');
    if (document.title !== title) document.title = title;
  };
  let queued = false;
  const later = () => {
    if (queued) return;
    queued = true;
    setTimeout(() => {
      queued = false;
      report();
    }, 50);
  };
  new MutationObserver(later).observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  addEventListener('resize', later);
  later();
})();
)js";

}  // namespace

int main() {
  return lumora::host::run_linux_host(lumora::host::embedded::frontend_dist(),
                                      {.title_follows_page = true, .probe_script = kProbe});
}
