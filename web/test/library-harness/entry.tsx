// A test-only bundle that puts the transcript view and the recordings provider into a page, so
// that browser tests can drive them in real Chromium. Never part of the built app.
import { useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import {
  RecordingsProvider,
  type RecordingsContextValue,
} from '../../src/library/RecordingsProvider';
import { useRecordings } from '../../src/library/useRecordings';
import { RecordingsPage } from '../../src/screens/RecordingsPage';
import { TranscriptView } from '../../src/transcript/TranscriptView';
import type { Transcription } from '../../src/transcription/types';

export interface LibraryHarness {
  /** Renders one TranscriptView at the end of the page's body. */
  mountTranscript(transcription: Transcription): void;
  /**
   * Mounts a RecordingsProvider, with the Recordings screen under it when `screen` is set;
   * resolves once the first load has ended.
   */
  mountLibrary(options?: { screen?: boolean }): Promise<void>;
  /** The mounted provider's current value. */
  library(): RecordingsContextValue;
}

function mount(children: ReactNode): void {
  const container = document.createElement('div');
  container.dataset.harness = '';
  document.body.append(container);
  createRoot(container).render(children);
}

let current: RecordingsContextValue | null = null;
let loaded: () => void = () => undefined;

function Probe() {
  const value = useRecordings();
  useEffect(() => {
    current = value;
    if (!value.loading) loaded();
  }, [value]);
  return null;
}

const harness: LibraryHarness = {
  mountTranscript: (transcription) => mount(<TranscriptView transcription={transcription} />),
  mountLibrary: ({ screen = false } = {}) =>
    new Promise<void>((resolve) => {
      loaded = resolve;
      mount(
        <MemoryRouter>
          <RecordingsProvider>
            <Probe />
            {screen && <RecordingsPage />}
          </RecordingsProvider>
        </MemoryRouter>,
      );
    }),
  library: () => {
    if (!current) throw new Error('no library mounted');
    return current;
  },
};

(window as unknown as { TolmiLibraryHarness: LibraryHarness }).TolmiLibraryHarness = harness;
