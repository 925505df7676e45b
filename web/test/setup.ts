import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  // Suites that talk real HTTP run in the node environment, which has no web storage.
  if (typeof localStorage !== 'undefined') localStorage.clear();
});
