import { describe, expect, it } from 'vitest';
import { recordingIdOf, recordingPath } from './recording-path';

describe('a recording page path', () => {
  it.each([
    '3f1c9a52-8d47-4b1e-9e0a-2c6b7d5e4f10',
    'rec/1',
    'rec%2F1',
    '..',
    '.',
    '',
    '...',
    '=',
    '=..',
    'a b?#&',
    'ü 日本',
    '%',
    '%E0%A4%A',
  ])('names "%s" and reads back the same id after the address resolved it', (id) => {
    // The address as the browser keeps it, its dot segments resolved.
    const { pathname } = new URL(recordingPath(id), 'http://localhost');
    expect(recordingIdOf(pathname)).toBe(id);
    expect(recordingIdOf(`${pathname}/`)).toBe(id);
  });

  it('keeps a plain id as it is', () => {
    expect(recordingPath('3f1c9a52-8d47')).toBe('/recordings/3f1c9a52-8d47');
  });

  it.each([
    ['/recordings/r1', 'r1'],
    ['/Recordings/r1', 'r1'],
    ['/recordings/r1/', 'r1'],
    ['/recordings/bad%E0', 'bad%E0'],
    ['/recordings', null],
    ['/recordings/', null],
    ['/recordings/r1//', null],
    ['/recordings/r1/segments', null],
    ['/history', null],
    ['/', null],
  ])('reads %s as %s', (pathname, id) => {
    expect(recordingIdOf(pathname)).toBe(id);
  });
});
