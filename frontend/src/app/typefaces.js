// The weights of the embedded Inter (the @font-face rules of styles/base.css).
export const INTER_WEIGHTS = [400, 600, 700, 800, 900];

// Loads, while the account is being checked, every embedded Inter face: the loading view uses
// only some of them, and a face first named by the main layout would otherwise be fetched,
// decoded and matched while that layout's first style is worked out, holding the page's main
// thread before its first frame. Nothing changes on screen; a face that cannot be loaded here
// is left to load when it is drawn, as it would without this. Answers a promise that settles
// once every load has settled (it never rejects).
export function loadTypefaces(fonts = globalThis.document?.fonts) {
  const loads = [];
  if (fonts && typeof fonts.load === 'function') {
    for (const weight of INTER_WEIGHTS) loads.push(fonts.load(`${weight} 16px Inter`));
  }
  return Promise.allSettled(loads).then(() => undefined);
}
