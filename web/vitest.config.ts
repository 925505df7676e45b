import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    // user-event typing is slow on a busy machine; a tight limit only measures the machine.
    testTimeout: 30_000,
    env: { TZ: 'America/New_York' },
  },
});
