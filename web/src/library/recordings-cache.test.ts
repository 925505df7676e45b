import { describe, expect, it } from 'vitest';
import {
  RECORDINGS_CACHE_KEY,
  loadCachedRecordings,
  saveCachedRecordings,
} from './recordings-cache';
import type { Recording } from './types';

const whole: Recording = {
  id: 'a',
  name: 'Recording 10:00:00 AM',
  date: '2026-12-16T10:00:00.000Z',
  duration: 30,
  status: 'error',
  source: 'upload',
  language: '',
  audioUrl: 'recordings/a.webm',
  errorMessage: 'Transcription failed: 401 - {"detail":"Invalid API key"}',
};

const mirrorHolding = (text: string) => {
  localStorage.setItem(RECORDINGS_CACHE_KEY, text);
  return loadCachedRecordings();
};

describe('loadCachedRecordings', () => {
  it.each([
    { name: 'missing', text: null },
    { name: 'empty', text: '' },
    { name: 'not JSON', text: '[{"id":' },
    { name: 'a record, not a list', text: '{"id":"a"}' },
    { name: 'null', text: 'null' },
  ])('reads an entry that is $name as an empty list', ({ text }) => {
    if (text !== null) localStorage.setItem(RECORDINGS_CACHE_KEY, text);
    expect(loadCachedRecordings()).toEqual([]);
  });

  it('gives a whole entry back as it was written', () => {
    saveCachedRecordings([{ ...whole, transcription: undefined }]);
    expect(loadCachedRecordings()).toEqual([whole]);
  });

  it('leaves out items without a text id, and reads odd members as empty', () => {
    const read = mirrorHolding(
      JSON.stringify([
        null,
        7,
        'a',
        ['a'],
        { id: 3, name: 'numbered' },
        { id: 'x' },
        {
          id: 'y',
          name: 42,
          date: { at: 1 },
          duration: '30',
          status: null,
          source: 5,
          language: ['en'],
          audioUrl: 9,
          errorMessage: { reason: 'no text' },
          transcription: { text: 'never mirrored' },
          extra: 'kept',
        },
        { id: 'z', duration: null },
      ]),
    );
    const empty = { name: '', date: '', duration: 0, status: '', source: '', language: '' };
    expect(read).toEqual([
      { id: 'x', ...empty },
      { id: 'y', ...empty, extra: 'kept' },
      { id: 'z', ...empty },
    ]);
  });
});
