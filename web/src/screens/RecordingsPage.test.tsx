import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { RecordingsPage } from './RecordingsPage';
import { recordingFixture, renderWithLibrary } from './library/testing';

const names = () => screen.queryAllByRole('heading', { level: 3 }).map((h) => h.textContent);

const library = [
  recordingFixture(1, { name: 'Recording 1:00:00 PM' }),
  recordingFixture(2, { name: 'Interview İstanbul', status: 'processing', language: 'tr' }),
  recordingFixture(3, { name: 'Weekly sync', status: 'error' }),
];

describe('RecordingsPage', () => {
  it('counts all recordings and the transcribed ones, with no singular form', () => {
    renderWithLibrary(<RecordingsPage />, {
      recordings: [recordingFixture(1, { status: 'processing' })],
    });
    expect(screen.getByText('1 recordings · 0 transcribed')).toBeInTheDocument();
  });

  it.each([
    { search: '', shown: ['Recording 1:00:00 PM', 'Interview İstanbul', 'Weekly sync'] },
    { search: 'REC', shown: ['Recording 1:00:00 PM'] },
    { search: 'sYnC', shown: ['Weekly sync'] },
    // Unicode default lower-casing: a capital dotted I lowers to "i" and a combining dot.
    { search: 'İSTANBUL', shown: ['Interview İstanbul'] },
    { search: ' ', shown: ['Recording 1:00:00 PM', 'Interview İstanbul', 'Weekly sync'] },
    { search: '  ', shown: [] },
    // Language, status and date are not searched.
    { search: 'tr', shown: [] },
    { search: 'completed', shown: [] },
  ])('searching "$search" shows $shown', async ({ search, shown }) => {
    renderWithLibrary(<RecordingsPage />, { recordings: library });
    if (search !== '')
      await userEvent.type(screen.getByPlaceholderText('Search recordings...'), search);
    expect(names()).toEqual(shown);
    if (shown.length === 0)
      expect(screen.getByText('No recordings match your search.')).toBeInTheDocument();
    // The header counts the whole list, whatever the search.
    expect(screen.getByText('3 recordings · 1 transcribed')).toBeInTheDocument();
  });

  it('shows the loading card with zero counts, then the empty texts', async () => {
    const { rerender } = renderWithLibrary(<RecordingsPage />, { loading: true });
    expect(screen.getByText('Loading recordings...')).toBeInTheDocument();
    expect(screen.getByText('0 recordings · 0 transcribed')).toBeInTheDocument();

    rerender({ loading: false });
    expect(
      screen.getByText('No recordings yet. Start by recording or uploading audio.'),
    ).toBeInTheDocument();
    await userEvent.type(screen.getByPlaceholderText('Search recordings...'), 'x');
    expect(screen.getByText('No recordings match your search.')).toBeInTheDocument();
  });

  it('follows the provider list as it changes', () => {
    const { rerender } = renderWithLibrary(<RecordingsPage />, { recordings: library.slice(1) });
    rerender({ recordings: library });
    expect(names()).toEqual(['Recording 1:00:00 PM', 'Interview İstanbul', 'Weekly sync']);
  });

  describe('keeps the focus with its recording while the reused rows change', () => {
    const shown = [29, 28, 27, 26, 25].map((index) => recordingFixture(index));
    const without = (id: string) => shown.filter((recording) => recording.id !== id);
    const focusedHref = () => document.activeElement?.getAttribute('href') ?? null;
    const cardOf = (id: string) => `/recordings/${id}`;

    it.each([
      {
        change: 'a save puts a new recording first',
        focus: 3,
        next: [recordingFixture(30), ...shown],
        then: cardOf('rec-26'),
      },
      {
        change: 'a recording before it goes',
        focus: 3,
        next: without('rec-28'),
        then: cardOf('rec-26'),
      },
      {
        change: 'a reload hands over new records',
        focus: 3,
        next: shown.map((recording) => ({ ...recording })),
        then: cardOf('rec-26'),
      },
      {
        change: 'its own recording goes',
        focus: 3,
        next: without('rec-26'),
        then: cardOf('rec-29'),
      },
      {
        change: 'the list ends before its row',
        focus: 4,
        next: shown.slice(0, 2),
        then: cardOf('rec-29'),
      },
    ])('$change', ({ focus, next, then }) => {
      const { rerender } = renderWithLibrary(<RecordingsPage />, { recordings: shown });
      screen.getAllByRole('link')[focus].focus();
      rerender({ recordings: next });
      expect(focusedHref()).toBe(then);
      // The focus now follows the recording it was put on.
      rerender({ recordings: [recordingFixture(31), ...next] });
      expect(focusedHref()).toBe(then);
    });

    it('leaves a focus outside the list where it is', async () => {
      const user = userEvent.setup();
      const { rerender } = renderWithLibrary(<RecordingsPage />, { recordings: shown });
      screen.getAllByRole('link')[3].focus();
      const search = screen.getByPlaceholderText('Search recordings...');
      await user.click(search);
      rerender({ recordings: without('rec-26') });
      expect(search).toHaveFocus();
      await user.type(search, '2');
      expect(search).toHaveFocus();
    });
  });
});
