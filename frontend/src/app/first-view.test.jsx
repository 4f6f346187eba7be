import { act, waitFor } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge.js';
import App from './App.jsx';
import { INTER_WEIGHTS } from './typefaces.js';

// What the page has done by the time its first view (the loading view) is in the document and
// before anything else runs, as a browser would paint it then: the account check and the faces
// go first; the other start-up requests follow.

let actEnvironment;
let container;
let root;
beforeEach(() => {
  // Rendered as in the window, not inside act: effects that wait for the paint stay waiting.
  actEnvironment = globalThis.IS_REACT_ACT_ENVIRONMENT;
  globalThis.IS_REACT_ACT_ENVIRONMENT = false;
  container = document.body.appendChild(document.createElement('div'));
});
afterEach(async () => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  await act(async () => root?.unmount());
  globalThis.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
  container.remove();
  delete document.fonts;
});

// Starts the page; answers what had been asked by the time the loading view was put in.
function start(fonts) {
  if (fonts) Object.defineProperty(document, 'fonts', { value: fonts, configurable: true });
  const bridge = installFakeBridge();
  const firstView = new Promise((resolve) => {
    const watcher = new MutationObserver(() => {
      if (!container.querySelector('.auth-loading')) return;
      watcher.disconnect();
      resolve({ sent: bridge.names(), faces: fonts ? fonts.load.mock.calls.map(([font]) => font) : [] });
    });
    watcher.observe(container, { childList: true, subtree: true });
  });
  root = createRoot(container);
  root.render(<App />);
  return { bridge, firstView };
}

it('asks for the stored token, the service address and every embedded face before the loading view is painted', async () => {
  const fonts = { load: vi.fn(async () => []) };
  const { bridge, firstView } = start(fonts);
  const first = await firstView;
  expect([...first.sent].sort()).toEqual(['account.get_token', 'app.service_url']);
  expect(first.faces).toEqual(INTER_WEIGHTS.map((weight) => `${weight} 16px Inter`));

  // What follows: the other start-up requests, then the main layout once the token is verified.
  await waitFor(() => expect(container.querySelector('.app .main-nav')).not.toBeNull());
  expect(bridge.names()).toEqual(expect.arrayContaining(['connection_state', 'load_subscription_url']));
  expect(bridge.callsOf('account.get_token')).toHaveLength(1);
  expect(fetch).toHaveBeenCalledTimes(1);
  expect(fonts.load).toHaveBeenCalledTimes(INTER_WEIGHTS.length);
});

it('shows the main layout as before where the faces cannot be loaded or there is no font set', async () => {
  for (const fonts of [{ load: vi.fn(() => Promise.reject(new Error('no such face'))) }, undefined]) {
    const { firstView } = start(fonts);
    await firstView;
    await waitFor(() => expect(container.querySelector('.app .main-nav')).not.toBeNull());
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.unmount());
    globalThis.IS_REACT_ACT_ENVIRONMENT = false;
    root = null;
    delete document.fonts;
  }
});
