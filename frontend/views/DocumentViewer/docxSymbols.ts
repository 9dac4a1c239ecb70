// Word writes list bullets and inserted symbols in the Symbol and Wingdings fonts as
// private-use characters (U+F020–U+F0FF: U+F000 plus the font's own code). Without those
// fonts they show as empty boxes, so the rendered document gets the Unicode character each
// one stands for. Only characters whose font is known are mapped; an unknown code is kept.

const SYMBOL: Record<number, string> = {
  0x2a: '\u2217', // ∗
  0x2d: '\u2212', // −
  0xa7: '\u2663', // ♣
  0xa8: '\u2666', // ♦
  0xa9: '\u2665', // ♥
  0xaa: '\u2660', // ♠
  0xac: '\u2190', // ←
  0xae: '\u2192', // →
  0xb0: '\u00b0', // °
  0xb1: '\u00b1', // ±
  0xb4: '\u00d7', // ×
  0xb7: '\u2022', // •
  0xb8: '\u00f7', // ÷
  0xd8: '\u00ac', // ¬
  0xde: '\u21d2', // ⇒
  0xe0: '\u25ca', // ◊
};

const WINGDINGS: Record<number, string> = {
  0x4a: '\u263a', // ☺
  0x6c: '\u25cf', // ●
  0x6e: '\u25a0', // ■
  0x6f: '\u25a1', // □
  0x71: '\u2751', // ❑
  0x75: '\u25c6', // ◆
  0x76: '\u2756', // ❖
  0x9f: '\u2022', // •
  0xa1: '\u25cb', // ○
  0xa7: '\u25aa', // ▪
  0xa8: '\u25fb', // ◻
  0xd8: '\u27a2', // ➢
  0xfb: '\u2717', // ✗
  0xfc: '\u2713', // ✓
  0xfd: '\u2612', // ☒
  0xfe: '\u2611', // ☑
};

const PRIVATE_USE = /[\uf020-\uf0ff]/g;
const HAS_PRIVATE_USE = /[\uf020-\uf0ff]/;

/** The table of a CSS font-family value whose first family is Symbol or Wingdings. */
export function symbolTable(fontFamily: string): Record<number, string> | null {
  const first = fontFamily
    .split(',')[0]
    ?.trim()
    .replace(/^['"]|['"]$/g, '')
    .toLowerCase();
  if (first === 'symbol') return SYMBOL;
  if (first === 'wingdings') return WINGDINGS;
  return null;
}

/** The text with every private-use character of the font replaced by its Unicode twin. */
export function mapSymbolText(text: string, fontFamily: string): string {
  const table = symbolTable(fontFamily);
  if (!table) return text;
  return text.replace(PRIVATE_USE, (ch) => table[ch.charCodeAt(0) - 0xf000] ?? ch);
}

/** The same, inside style sheet rules: numbering bullets are drawn by `::before` content. */
export function mapSymbolRules(css: string): string {
  return css.replace(/\{([^{}]*)\}/g, (rule, body: string) => {
    const font = /font-family\s*:\s*([^;]+)/i.exec(body);
    if (!font || !HAS_PRIVATE_USE.test(body)) return rule;
    const content = /content\s*:\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')/i;
    return `{${body.replace(content, (declaration) => mapSymbolText(declaration, font[1]))}}`;
  });
}

/** Maps the symbol characters of a rendered document, in its style sheets and its text. */
export function mapDocumentSymbols(root: HTMLElement): void {
  for (const style of root.querySelectorAll('style')) {
    const text = style.textContent ?? '';
    const mapped = mapSymbolRules(text);
    if (mapped !== text) style.textContent = mapped;
  }
  for (const element of root.querySelectorAll<HTMLElement>('[style*="font-family"]')) {
    const font = element.style.fontFamily;
    if (!symbolTable(font)) continue;
    for (const node of element.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) continue;
      const text = node.textContent ?? '';
      const mapped = mapSymbolText(text, font);
      if (mapped !== text) node.textContent = mapped;
    }
  }
}

/** Every object URL the rendered document refers to (pictures, bullet pictures, fonts). */
export function objectUrlsIn(root: HTMLElement): string[] {
  const found = new Set<string>();
  for (const match of root.innerHTML.matchAll(/blob:[^"'()\s&<>]+/g)) found.add(match[0]);
  return [...found];
}
