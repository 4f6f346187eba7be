import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Waiting for the page may take a while on a busy machine.
configure({ asyncUtilTimeout: 5000 });

// Test files that run under plain Node have no window to reset.
afterEach(() => {
  if (typeof window === 'undefined') return;
  cleanup();
  delete window.webkit;
  window.localStorage.clear();
  vi.unstubAllGlobals();
});
