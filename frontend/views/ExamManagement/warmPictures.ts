// The row and folder pictures are drawn by CSS (masks and backgrounds), which starts loading a
// picture when an element first needs it: a frame after the folders and rows it belongs to.
// Styling one element of each as soon as the page's module and styles are in lets them load
// while the page waits for its answers.
export function warmPictures(markup: string): void {
  if (typeof document === 'undefined') return;
  const holder = document.createElement('div');
  holder.setAttribute('aria-hidden', 'true');
  holder.style.cssText =
    'position:fixed;left:-64px;top:0;width:16px;height:16px;overflow:hidden;visibility:hidden;pointer-events:none';
  holder.innerHTML = markup;
  document.body.append(holder);
  // The engine keeps the loaded pictures once the page draws its own.
  setTimeout(() => holder.remove(), 5000);
}
