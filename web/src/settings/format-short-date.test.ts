import { expect, it } from 'vitest';
import { formatShortDate } from './format-short-date';

// The unit tests run in New York time.
it.each([
  { value: '2024-01-05T15:00:00.000Z', text: 'Jan 5, 2024' },
  { value: '2024-01-05T03:00:00.000Z', text: 'Jan 4, 2024' },
  { value: '2025-12-31T12:00:00.000Z', text: 'Dec 31, 2025' },
  { value: 'yesterday', text: 'yesterday' },
])('formatShortDate($value) is $text', ({ value, text }) => {
  expect(formatShortDate(value)).toBe(text);
});
