import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// Test files that run under plain Node have no window to reset.
afterEach(() => {
  if (typeof window === 'undefined') return;
  cleanup();
  delete window.webkit;
  window.localStorage.clear();
});
