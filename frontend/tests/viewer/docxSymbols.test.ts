import { describe, expect, it } from 'vitest';
import {
  mapDocumentSymbols,
  mapSymbolRules,
  mapSymbolText,
} from '@/views/DocumentViewer/docxSymbols';

describe('symbol fonts in a rendered DOCX', () => {
  it.each([
    ['\uf0b7', 'Symbol', '•'],
    ['\uf0b7', "'Symbol', serif", '•'],
    ['\uf0a7', 'Wingdings', '▪'],
    ['\uf0d8', '"Wingdings"', '➢'],
    ['\uf0fc', 'WINGDINGS', '✓'],
    ['\uf06c\uf06e', 'Wingdings', '●■'],
    // Not a symbol font, or a code without a twin: kept as it is.
    ['\uf0b7', 'Times New Roman', '\uf0b7'],
    ['\uf0b7', 'Arial, Symbol', '\uf0b7'],
    ['\uf021', 'Symbol', '\uf021'],
    ['ab·', 'Symbol', 'ab·'],
  ])('%j in %s reads %j', (text, font, expected) => {
    expect(mapSymbolText(text, font)).toBe(expected);
  });

  it('maps the bullet of a numbering rule and leaves other rules alone', () => {
    const css =
      'p.docx-num-1-0:before{content:"\uf0b7\\9";counter-increment:n;font-family:Symbol}' +
      'p.docx-num-2-0:before{content:"\uf0a7\\9";font-family:Wingdings}' +
      'p.docx-num-3-0:before{content:"\uf0b7\\9"}' +
      'p.x{font-family:Symbol;color:red}';
    expect(mapSymbolRules(css)).toBe(
      'p.docx-num-1-0:before{content:"•\\9";counter-increment:n;font-family:Symbol}' +
        'p.docx-num-2-0:before{content:"▪\\9";font-family:Wingdings}' +
        'p.docx-num-3-0:before{content:"\uf0b7\\9"}' +
        'p.x{font-family:Symbol;color:red}',
    );
  });

  it('maps the style sheets and the symbol runs of a rendered document', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<style>p.n:before{content:"\uf0b7\\9";font-family:Symbol}</style>' +
      '<p class="n"><span style="font-family: Wingdings">\uf0fc</span>' +
      '<span style="font-family: Arial">\uf0fc</span>done</p>';
    mapDocumentSymbols(root);
    expect(root.querySelector('style')!.textContent).toBe(
      'p.n:before{content:"•\\9";font-family:Symbol}',
    );
    expect(root.querySelector('p')!.textContent).toBe('✓\uf0fcdone');
  });
});
