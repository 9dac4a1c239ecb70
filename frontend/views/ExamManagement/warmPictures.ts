// Icons drawn as CSS masks start loading when an element first needs them, which puts them a
// frame after the folders and rows they belong to. Styling one element of each as soon as the
// page's module and styles are in lets them load while the page waits for its answers.
// The rows' pictures likewise: asked for with the page's module, not when the rows are built.
export function warmPictures(markup: string, pictures: string[] = []): void {
  if (typeof document === 'undefined') return;
  const holder = document.createElement('div');
  holder.setAttribute('aria-hidden', 'true');
  holder.style.cssText =
    'position:fixed;left:-64px;top:0;width:16px;height:16px;overflow:hidden;visibility:hidden;pointer-events:none';
  holder.innerHTML = markup;
  for (const src of pictures) {
    const picture = document.createElement('img');
    picture.alt = '';
    picture.src = src;
    holder.append(picture);
  }
  document.body.append(holder);
  // The engine keeps the loaded pictures once the page draws its own.
  setTimeout(() => holder.remove(), 5000);
}
