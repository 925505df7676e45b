import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost, type HostRequest } from '../../test/fake-host';
import { recordingRow, selectFrom, STORED_RECORDING, TRANSCRIPT } from '../../test/library-rows';
import { STATEMENTS } from './database';
import { RECORDINGS_CACHE_KEY } from './recordings-cache';
import { RecordingsProvider, type RecordingsContextValue } from './RecordingsProvider';
import type { Recording } from './types';
import { useRecordings } from './useRecordings';

const DATA = '/home/user/.local/share/com.tolmi.app';

let host: FakeHost | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
});

const REASON = 'Transcription failed: 401 - {"detail":"Invalid API key"}';

// What Home hands over: the transcript just made, and the row and record it is then stored as.
const transcription = TRANSCRIPT;
const storedRow = recordingRow();
const storedRecording = STORED_RECORDING;

function mirror(): unknown {
  return JSON.parse(localStorage.getItem(RECORDINGS_CACHE_KEY) ?? 'null');
}

/** A host whose `recordings` table holds `rows`, answering the list and single-row reads from it. */
function hostWithRows(rows: Record<string, unknown>[]): FakeHost {
  const fake = installFakeHost({ 'sql.select': selectFrom(rows) });
  host = fake;
  return fake;
}

function wrapper({ children }: { children: ReactNode }) {
  return <RecordingsProvider>{children}</RecordingsProvider>;
}

async function mountProvider(): Promise<{ current: RecordingsContextValue }> {
  const { result } = renderHook(() => useRecordings(), { wrapper });
  await waitFor(() => expect(result.current.loading).toBe(false));
  return result;
}

// The requests after the schema run, each reduced to what identifies it.
function trail(fake: FakeHost): (string | unknown[])[] {
  const describeRequest = ({ command, args, headers }: HostRequest) => {
    if (command.startsWith('sql.')) return [command, args?.query, args?.values];
    if (command === 'fs.write_file') return [command, headers?.['X-Tolmi-Path']];
    return [command, args?.paths ?? args?.path ?? args?.directory, args?.options].filter(
      (part) => part !== undefined,
    );
  };
  return fake.requests
    .filter(
      (request) =>
        !(request.command === 'sql.execute' && /^CREATE /.test(String(request.args?.query))),
    )
    .filter((request) => request.command !== 'sql.load')
    .map(describeRequest);
}

describe('in a plain browser', () => {
  it('mounts from the mirror and ends loading', async () => {
    localStorage.setItem(RECORDINGS_CACHE_KEY, JSON.stringify([storedRecording]));
    const result = await mountProvider();
    expect(result.current.recordings).toEqual([storedRecording]);
  });

  it.each([
    ['missing', null],
    ['empty', ''],
    ['not JSON', '[{"id":'],
    ['JSON that is no list', '{"id":"r1"}'],
    ['a list without records', '[1, "two", null]'],
  ])('reads a mirror entry that is %s as an empty list', async (_case, entry) => {
    if (entry !== null) localStorage.setItem(RECORDINGS_CACHE_KEY, entry);
    const result = await mountProvider();
    expect(result.current.recordings).toEqual([]);
  });

  it('puts a finished recording first and mirrors it without its transcript', async () => {
    localStorage.setItem(RECORDINGS_CACHE_KEY, JSON.stringify([storedRecording]));
    vi.useFakeTimers({ now: new Date('2026-12-16T17:26:36.250Z'), toFake: ['Date'] });
    const result = await mountProvider();
    await act(() =>
      result.current.completeRecording('r2', new Blob(['abc']), transcription, 72.54, 'upload'),
    );
    vi.useRealTimers();
    const made = {
      id: 'r2',
      name: `Recording ${new Date('2026-12-16T17:26:36.250Z').toLocaleTimeString()}`,
      date: '2026-12-16T17:26:36.250Z',
      duration: 72,
      status: 'completed',
      source: 'upload',
      language: 'en',
    };
    expect(result.current.recordings).toEqual([{ ...made, transcription }, storedRecording]);
    expect(mirror()).toEqual([made, storedRecording]);
  });

  it('puts a failed recording first, marked "error", with its reason and no language or transcript', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-16T17:26:36.250Z'), toFake: ['Date'] });
    const result = await mountProvider();
    await act(() => result.current.keepFailedRecording('r2', new Blob(['abc']), 3, 'both', REASON));
    vi.useRealTimers();
    const made = {
      id: 'r2',
      name: `Recording ${new Date('2026-12-16T17:26:36.250Z').toLocaleTimeString()}`,
      date: '2026-12-16T17:26:36.250Z',
      duration: 3,
      status: 'error',
      source: 'both',
      language: '',
      errorMessage: REASON,
    };
    expect(result.current.recordings).toEqual([made]);
    expect(localStorage.getItem(RECORDINGS_CACHE_KEY)).toBe(JSON.stringify([made]));
  });

  it('removes every record of an id from the list and the mirror', async () => {
    localStorage.setItem(
      RECORDINGS_CACHE_KEY,
      JSON.stringify([storedRecording, { ...storedRecording, id: 'r0' }, storedRecording]),
    );
    const result = await mountProvider();
    await act(() => result.current.removeRecording('r1'));
    expect(result.current.recordings.map((recording) => recording.id)).toEqual(['r0']);
    expect(mirror()).toEqual([{ ...storedRecording, id: 'r0' }]);
  });
});

describe('inside the host', () => {
  it('stores audio, row, transcript and its segments in order, then reloads and rewrites the mirror', async () => {
    const rows: Record<string, unknown>[] = [];
    const fake = hostWithRows(rows);
    fake.on('fs.write_file', () => {
      rows.push(storedRow);
      return null;
    });
    const result = await mountProvider();
    fake.requests.length = 0;
    const audio = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x00])], {
      type: 'audio/mpeg',
    });
    await act(() => result.current.completeRecording('r1', audio, transcription, 72.54, 'upload'));

    expect(trail(fake)).toEqual([
      ['path.resolve_directory', 14],
      ['path.join', [DATA, 'recordings']],
      ['fs.exists', `${DATA}/recordings`],
      ['fs.mkdir', `${DATA}/recordings`, { recursive: true }],
      ['path.join', [`${DATA}/recordings`, 'r1.webm']],
      ['fs.write_file', encodeURIComponent(`${DATA}/recordings/r1.webm`)],
      [
        'sql.execute',
        STATEMENTS.saveRecording,
        [
          'r1',
          expect.stringMatching(/^Recording /),
          72,
          'completed',
          'upload',
          'en',
          'recordings/r1.webm',
          5,
        ],
      ],
      [
        'sql.execute',
        STATEMENTS.saveTranscription,
        ['t1', 'r1', transcription.text, 'en', 72.54, transcription.createdAt],
      ],
      ['sql.execute', STATEMENTS.saveSegment, ['s1', 't1', 'Speaker 1', 'Hello there.', 0, 1.2, 0]],
      [
        'sql.execute',
        STATEMENTS.saveSegment,
        ['s2', 't1', 'Speaker 2', 'Hi Anna.', 65.9, 72.54, 1],
      ],
      ['sql.select', STATEMENTS.getRecordings, []],
    ]);
    const written = fake.requests.find((request) => request.command === 'fs.write_file');
    expect(written?.body).toEqual(new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x00]));
    expect(result.current.recordings).toEqual([storedRecording]);
    expect(mirror()).toEqual([storedRecording]);
  });

  it('keeps a failed recording as audio and an "error" row with its reason and no transcript, then reloads', async () => {
    const failedRow = {
      ...storedRow,
      status: 'error',
      source: 'microphone',
      language: '',
      error_message: REASON,
    };
    const rows: Record<string, unknown>[] = [];
    const fake = hostWithRows(rows);
    fake.on('fs.write_file', () => {
      rows.push(failedRow);
      return null;
    });
    const result = await mountProvider();
    fake.requests.length = 0;
    const audio = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x00])], {
      type: 'audio/webm',
    });
    await act(() => result.current.keepFailedRecording('r1', audio, 3.9, 'microphone', REASON));

    expect(trail(fake).slice(-3)).toEqual([
      ['fs.write_file', encodeURIComponent(`${DATA}/recordings/r1.webm`)],
      [
        'sql.execute',
        STATEMENTS.saveFailedRecording,
        [
          'r1',
          expect.stringMatching(/^Recording /),
          3,
          'error',
          'microphone',
          '',
          'recordings/r1.webm',
          5,
          REASON,
        ],
      ],
      ['sql.select', STATEMENTS.getRecordings, []],
    ]);
    const stored = {
      ...storedRecording,
      status: 'error',
      source: 'microphone',
      language: '',
      errorMessage: REASON,
    };
    expect(result.current.recordings).toEqual([stored]);
    expect(mirror()).toEqual([stored]);
  });

  it('does not create the audio folder when it is there', async () => {
    const fake = hostWithRows([]);
    fake.on('fs.exists', () => true);
    const result = await mountProvider();
    await act(() =>
      result.current.completeRecording('r1', new Blob(['x']), transcription, 1, 'both'),
    );
    expect(fake.commands()).not.toContain('fs.mkdir');
    expect(fake.commands()).toContain('fs.write_file');
  });

  it.each([
    [
      'with its audio file',
      storedRow,
      true,
      [
        ['path.resolve_directory', 14],
        ['path.join', [DATA, 'recordings/r1.webm']],
        ['fs.exists', `${DATA}/recordings/r1.webm`],
        ['fs.remove', `${DATA}/recordings/r1.webm`],
      ],
    ],
    ['without an audio_path', { ...storedRow, audio_path: null }, true, []],
    [
      'whose audio file is already gone',
      storedRow,
      false,
      [
        ['path.resolve_directory', 14],
        ['path.join', [DATA, 'recordings/r1.webm']],
        ['fs.exists', `${DATA}/recordings/r1.webm`],
      ],
    ],
  ])(
    'removes a recording %s: file requests, then the row, then a reload',
    async (_case, row, fileThere, fileRequests) => {
      const rows: Record<string, unknown>[] = [row];
      const fake = hostWithRows(rows);
      fake.on('fs.exists', () => fileThere);
      fake.on('sql.execute', ({ args }) => {
        if (args?.query === STATEMENTS.deleteRecording) rows.splice(0);
        return [1, 0];
      });
      const result = await mountProvider();
      expect(result.current.recordings).toHaveLength(1);
      fake.requests.length = 0;
      await act(() => result.current.removeRecording('r1'));
      expect(trail(fake)).toEqual([
        ['sql.select', STATEMENTS.getRecording, ['r1']],
        ...fileRequests,
        ['sql.execute', STATEMENTS.deleteRecording, ['r1']],
        ['sql.select', STATEMENTS.getRecordings, []],
      ]);
      expect(result.current.recordings).toEqual([]);
      expect(mirror()).toEqual([]);
    },
  );

  it('after a refused audio write stores nothing, logs, and shows the recording first', async () => {
    localStorage.setItem(RECORDINGS_CACHE_KEY, JSON.stringify([storedRecording]));
    const fake = hostWithRows([storedRow]);
    const refusal = new Error('path not allowed on the configured scope: /elsewhere/r2.webm');
    fake.on('fs.write_file', () => {
      throw refusal;
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const result = await mountProvider();
    await act(() =>
      result.current.completeRecording('r2', new Blob(['x']), transcription, 3.9, 'microphone'),
    );
    expect(log).toHaveBeenCalledExactlyOnceWith('Failed to save recording to database:', refusal);
    const insertions = fake.requests.filter((request) =>
      /^INSERT/.test(String(request.args?.query)),
    );
    expect(insertions).toEqual([]);
    expect(
      result.current.recordings.map((recording) => [recording.id, recording.duration]),
    ).toEqual([
      ['r2', 3],
      ['r1', 72],
    ]);
    expect((mirror() as Recording[]).map((recording) => recording.id)).toEqual(['r2', 'r1']);
    expect(result.current.recordings[0].transcription).toBe(transcription);
  });

  it('falls back to the mirror when the list cannot be read, and still ends loading', async () => {
    localStorage.setItem(RECORDINGS_CACHE_KEY, JSON.stringify([storedRecording]));
    const fake = hostWithRows([]);
    const failure = new Error('database sqlite:tolmi.db is not loaded');
    fake.on('sql.select', () => {
      throw failure;
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const result = await mountProvider();
    expect(log).toHaveBeenCalledExactlyOnceWith(
      'Failed to load recordings from database:',
      failure,
    );
    expect(result.current.recordings).toEqual([storedRecording]);
  });

  it('drops the record from the list and the mirror when deleting fails', async () => {
    const fake = hostWithRows([storedRow, { ...storedRow, id: 'r0', audio_path: null }]);
    const failure = new Error('failed to get metadata of path');
    fake.on('fs.remove', () => {
      throw failure;
    });
    fake.on('fs.exists', () => true);
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const result = await mountProvider();
    await act(() => result.current.removeRecording('r1'));
    expect(log).toHaveBeenCalledExactlyOnceWith('Failed to delete recording:', failure);
    expect(fake.requests.map((request) => request.args?.query)).not.toContain(
      STATEMENTS.deleteRecording,
    );
    expect(result.current.recordings.map((recording) => recording.id)).toEqual(['r0']);
    expect((mirror() as Recording[]).map((recording) => recording.id)).toEqual(['r0']);
  });

  it('applies a fallback to the list of that moment, not the list the operation began with', async () => {
    const rows: Record<string, unknown>[] = [];
    const fake = hostWithRows(rows);
    let refuseWrite: (error: Error) => void = () => undefined;
    fake.on(
      'fs.write_file',
      () =>
        new Promise((_resolve, reject) => {
          refuseWrite = reject;
        }),
    );
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const result = await mountProvider();
    let saving: Promise<void> = Promise.resolve();
    act(() => {
      saving = result.current.completeRecording(
        'r2',
        new Blob(['x']),
        transcription,
        1,
        'microphone',
      );
    });
    await waitFor(() => expect(fake.commands()).toContain('fs.write_file'));
    rows.push(storedRow);
    await act(() => result.current.refresh());
    expect(result.current.recordings.map((recording) => recording.id)).toEqual(['r1']);
    await act(async () => {
      refuseWrite(new Error('disk full'));
      await saving;
    });
    expect(result.current.recordings.map((recording) => recording.id)).toEqual(['r2', 'r1']);
  });

  it('reports loading only until the first load ends', async () => {
    const fake = hostWithRows([storedRow]);
    const seen: boolean[] = [];
    const result = await mountProvider();
    fake.on('sql.select', async () => {
      seen.push(result.current.loading);
      return [storedRow];
    });
    await act(() => result.current.refresh());
    expect(seen).toEqual([false]);
    expect(result.current.loading).toBe(false);
  });
});

describe('useRecordings', () => {
  it('throws outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useRecordings())).toThrow(
      new Error('useRecordings must be used within RecordingsProvider'),
    );
  });
});
