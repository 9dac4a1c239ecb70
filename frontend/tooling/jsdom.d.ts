// The one piece of jsdom the build uses: a parsed document to match selectors against.
declare module 'jsdom' {
  export class JSDOM {
    constructor(html: string);
    readonly window: { readonly document: Document };
  }
}
