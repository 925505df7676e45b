import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatDateTime, formatDuration, formatRelativeDate, formatTimestamp } from './time';

// The test run fixes TZ (vitest.config.ts), so local-time expectations below are stable.

describe('formatDuration', () => {
  it.each([
    [0, '0m 0s'],
    [59, '0m 59s'],
    [60, '1m 0s'],
    [72.5, '1m 12.5s'],
    [0.1 + 0.2, '0m 0.30000000000000004s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3725, '1h 2m'],
    [90000, '25h 0m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('formatTimestamp', () => {
  it.each([
    [0, '00:00'],
    [9.99, '00:09'],
    [65.9, '01:05'],
    [3599, '59:59'],
    [3600, '60:00'],
    [6000, '100:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatTimestamp(seconds)).toBe(text);
  });
});

describe('formatRelativeDate', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const now = new Date(2026, 5, 15, 12, 0, 0); // 15 June 2026, noon local
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;

  it.each([
    ['59 seconds ago', ago(59 * S), 'Just now'],
    ['in the future', ago(-5 * M), 'Just now'],
    ['exactly 60 seconds ago', ago(60 * S), '1m ago'],
    ['59 minutes 59 seconds ago', ago(59 * M + 59 * S), '59m ago'],
    ['exactly one hour ago', ago(H), '1h ago'],
    ['23 hours 59 minutes ago', ago(23 * H + 59 * M), '23h ago'],
    ['exactly 24 hours ago', ago(24 * H), 'Jun 14'],
    ['earlier in the same year', new Date(2026, 0, 3, 8, 0).toISOString(), 'Jan 3'],
    ['in an earlier year', new Date(2025, 11, 14, 8, 0).toISOString(), 'Dec 14, 2025'],
  ])('%s', (_name, date, text) => {
    vi.useFakeTimers({ now });
    expect(formatRelativeDate(date)).toBe(text);
  });

  it.each([
    ['30 December shows its year', new Date(2025, 11, 30, 12, 0), 'Dec 30, 2025'],
    ['23:30 the evening before is minutes ago', new Date(2025, 11, 31, 23, 30), '40m ago'],
    ['one day before is hours ago', new Date(2025, 11, 31, 8, 10), '16h ago'],
  ])('on 1 January: %s', (_name, date, text) => {
    vi.useFakeTimers({ now: new Date(2026, 0, 1, 0, 10) });
    expect(formatRelativeDate(date.toISOString())).toBe(text);
  });

  it('reads the year boundary in local time, not in UTC', () => {
    // 31 Dec 2025 20:00 in New York is already 2026 in UTC; 2 days later it must still show 2025.
    vi.useFakeTimers({ now: new Date(2026, 0, 2, 21, 0) });
    expect(formatRelativeDate('2026-01-01T01:00:00Z')).toBe('Dec 31, 2025');
  });
});

describe('formatDateTime', () => {
  it.each([
    ['an afternoon time', new Date(2025, 11, 14, 17, 26), 'Sun, Dec 14, 5:26 PM'],
    ['midnight', new Date(2026, 0, 5, 0, 0), 'Mon, Jan 5, 12:00 AM'],
    ['noon', new Date(2026, 0, 5, 12, 0), 'Mon, Jan 5, 12:00 PM'],
    ['five past five', new Date(2026, 0, 5, 17, 5, 59), 'Mon, Jan 5, 5:05 PM'],
  ])('%s', (_name, date, text) => {
    expect(formatDateTime(date.toISOString())).toBe(text);
  });

  it('shows a UTC text in local time', () => {
    expect(formatDateTime('2025-12-14T22:26:00.000Z')).toBe('Sun, Dec 14, 5:26 PM');
  });
});

describe('a stored date that is no date', () => {
  // A damaged row must not take a whole list down: both read as the platform writes such a date.
  it.each([
    ['formatDateTime', formatDateTime],
    ['formatRelativeDate', formatRelativeDate],
  ])('%s reads "Invalid Date"', (_name, format) => {
    expect(format('yesterday-ish')).toBe('Invalid Date');
  });
});
