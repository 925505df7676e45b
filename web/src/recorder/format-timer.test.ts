import { describe, expect, it } from 'vitest';
import { formatTimer } from './format-timer';

describe('formatTimer', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [60, '01:00'],
    [3599, '59:59'],
    [3600, '60:00'],
    [6000, '100:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatTimer(seconds)).toBe(text);
  });
});
