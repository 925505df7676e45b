import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { vi } from 'vitest';
import { RecordingsContext, type RecordingsContextValue } from '../../library/RecordingsProvider';
import type { Recording } from '../../library/types';

/** A library recording for screen tests; the index orders them newest first. */
export function recordingFixture(index: number, fields: Partial<Recording> = {}): Recording {
  return {
    id: `rec-${index}`,
    name: `Recording ${index}:00:00 PM`,
    date: new Date(Date.UTC(2026, 11, 16, 12 - index)).toISOString(),
    duration: 60 * index,
    status: 'completed',
    source: 'microphone',
    language: 'en',
    ...fields,
  };
}

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

/**
 * Renders a screen under a router at `path` with a library fake whose operations are mocks; with
 * `route`, the screen is the element of a route of that pattern (for a screen that reads its path's
 * parameters), shown only where the path matches it.
 */
export function renderWithLibrary(
  screen: ReactNode,
  {
    recordings = [],
    loading = false,
    path = '/',
    route,
  }: { recordings?: Recording[]; loading?: boolean; path?: string; route?: string } = {},
) {
  const library: RecordingsContextValue = {
    recordings,
    loading,
    completeRecording: vi.fn(async () => {}),
    keepFailedRecording: vi.fn(async () => {}),
    removeRecording: vi.fn(async () => {}),
    refresh: vi.fn(async () => {}),
  };
  const placed = route ? (
    <Routes>
      <Route path={route} element={screen} />
      <Route path="*" element={null} />
    </Routes>
  ) : (
    screen
  );
  const view = render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
      <RecordingsContext.Provider value={library}>{placed}</RecordingsContext.Provider>
    </MemoryRouter>,
  );
  const rerender = (next: Partial<Pick<RecordingsContextValue, 'recordings' | 'loading'>>) => {
    Object.assign(library, next);
    view.rerender(
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
        <RecordingsContext.Provider value={{ ...library }}>{placed}</RecordingsContext.Provider>
      </MemoryRouter>,
    );
  };
  return { library, rerender };
}
