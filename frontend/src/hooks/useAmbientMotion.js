import { useEffect } from 'react';

// How long the ambient motion plays after the last sign of someone at the window.
export const AMBIENT_MOTION_MS = 20000;

// What counts as someone at the window: the pointer, a key, the wheel, focus, the window shown.
const DOCUMENT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'focusin', 'visibilitychange'];

// The ambient motion (the connect button's aura, halo, ring and sweep, the server card's glow,
// the live dot, the plan's shine, the shield) plays while someone uses the window and for
// `restAfterMs` after the last pointer move, key, wheel turn, window focus or change of
// `wakeKey` (the connection's state, the page shown); then it rests where it stands: the root
// element carries `motion-resting`, which pauses those animations (never a spinner or a busy
// pulse, which show work in progress), until the next such sign. A window left alone on screen
// then draws nothing.
export function useAmbientMotion(wakeKey, { doc = document, restAfterMs = AMBIENT_MOTION_MS } = {}) {
  useEffect(() => {
    const root = doc.documentElement;
    const view = doc.defaultView;
    let lastWake = Date.now();
    let timer = null;
    const rest = () => {
      const left = restAfterMs - (Date.now() - lastWake);
      if (left > 0) {
        timer = setTimeout(rest, left);
        return;
      }
      timer = null;
      root.classList.add('motion-resting');
    };
    const wake = () => {
      lastWake = Date.now();
      if (timer !== null) return; // the running timer looks at lastWake when it fires
      root.classList.remove('motion-resting');
      timer = setTimeout(rest, restAfterMs);
    };
    wake();
    for (const name of DOCUMENT_EVENTS) doc.addEventListener(name, wake, { passive: true });
    view?.addEventListener('focus', wake);
    return () => {
      clearTimeout(timer);
      for (const name of DOCUMENT_EVENTS) doc.removeEventListener(name, wake);
      view?.removeEventListener('focus', wake);
      root.classList.remove('motion-resting');
    };
  }, [doc, restAfterMs, wakeKey]);
}
