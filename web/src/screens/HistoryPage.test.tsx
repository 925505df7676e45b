import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { formatDateTime } from '../format/time';
import { RecordingCard } from '../library/RecordingCard';
import type { RecordingStatus } from '../library/types';
import { HistoryPage } from './HistoryPage';
import { WAITING_TITLE } from './library/HistoryRow';
import { recordingFixture, renderWithLibrary } from './library/testing';

const rowOf = (name: string) =>
  screen.getByRole('heading', { name, level: 3 }).closest('.card') as HTMLElement;

describe('HistoryPage', () => {
  it.each([
    { count: 1, text: '1 recording total' },
    { count: 2, text: '2 recordings total' },
  ])('reads "$text" with $count', ({ count, text }) => {
    const recordings = Array.from({ length: count }, (_, i) => recordingFixture(i + 1));
    renderWithLibrary(<HistoryPage />, { recordings });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each<{ status: string; badge: string | null; variant?: string; icon?: boolean }>([
    { status: 'completed', badge: 'Transcribed', variant: 'bg-emerald-50', icon: true },
    { status: 'recording', badge: 'Recording', variant: 'bg-amber-50', icon: false },
    { status: 'processing', badge: 'Processing', variant: 'bg-amber-50', icon: false },
    { status: 'error', badge: 'Error', variant: 'bg-red-50', icon: true },
    { status: 'archived', badge: null },
  ])('gives a recording in "$status" the badge $badge', ({ status, badge, variant, icon }) => {
    const recording = recordingFixture(1, { status: status as RecordingStatus });
    renderWithLibrary(<HistoryPage />, { recordings: [recording] });
    const row = rowOf(recording.name);
    const found = row.querySelector('.rounded-full');
    if (badge === null) {
      expect(found).toBeNull();
      return;
    }
    expect(found).toHaveTextContent(badge);
    expect(found).toHaveClass(variant as string);
    expect(found?.querySelector('svg') !== null).toBe(icon);
  });

  it('shows a "recording" state that the card on the Recordings screen leaves unbadged', () => {
    const recording = recordingFixture(1, { status: 'recording' });
    renderWithLibrary(<RecordingCard recording={recording} />);
    expect(screen.queryByText('Recording')).not.toBeInTheDocument();
  });

  it('shows the full date, the duration and the language, and is no link', () => {
    const recording = recordingFixture(2, { source: 'upload', language: 'de' });
    renderWithLibrary(<HistoryPage />, { recordings: [recording] });
    const row = rowOf(recording.name);
    expect(row).toHaveTextContent(`2m 0s${formatDateTime(recording.date)}de`);
    expect(row.querySelector('.uppercase')).toHaveTextContent('de');
    expect(row.querySelector('.lucide-upload')).not.toBeNull();
    expect(screen.queryByRole('link')).not.toBeInTheDocument();
  });

  it('reloads on every visit and on each Refresh, and deletes at once without asking', async () => {
    const user = userEvent.setup();
    const recordings = [recordingFixture(1), recordingFixture(2)];
    const { library } = renderWithLibrary(<HistoryPage />, { recordings });
    expect(library.refresh).toHaveBeenCalledOnce();
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(library.refresh).toHaveBeenCalledTimes(3);

    await user.click(rowOf(recordings[1].name));
    expect(library.removeRecording).not.toHaveBeenCalled();
    const [, second] = screen.getAllByRole('button', { name: 'Delete recording' });
    expect(second).toHaveAttribute('title', 'Delete recording');
    await user.click(second);
    expect(library.removeRecording).toHaveBeenCalledExactlyOnceWith('rec-2');
  });

  it('redraws a row whose reloaded record changed, and keeps the rest', () => {
    const recordings = [recordingFixture(1, { status: 'processing' }), recordingFixture(2)];
    const { rerender } = renderWithLibrary(<HistoryPage />, { recordings });
    // A reload hands over new records: one with a new state, one the same as before.
    rerender({
      recordings: [{ ...recordings[0], status: 'completed', duration: 75 }, { ...recordings[1] }],
    });
    const first = rowOf(recordings[0].name);
    expect(first).toHaveTextContent('1m 15s');
    expect(first.querySelector('.rounded-full')).toHaveTextContent('Transcribed');
    expect(rowOf(recordings[1].name)).toHaveTextContent('2m 0s');
  });

  it('shows the spinner while loading and the way home when empty', async () => {
    const user = userEvent.setup();
    const { rerender } = renderWithLibrary(<HistoryPage />, { loading: true, path: '/history' });
    expect(screen.getByRole('status')).toHaveClass('animate-spin');
    expect(screen.getByText('Loading recordings...')).toBeInTheDocument();

    rerender({ loading: false });
    expect(
      screen.getByText('No recordings yet. Start a recording from the home page.'),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Go to Home' }));
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/);
  });

  describe('one activation deletes one recording', () => {
    const bins = () => screen.getAllByRole('button', { name: 'Delete recording' });

    it.each([
      { how: 'a single click', detail: 1, deletes: true },
      { how: 'a key press (a click with no count)', detail: 0, deletes: true },
      { how: "a double click's second click", detail: 2, deletes: false },
      { how: "a triple click's third click", detail: 3, deletes: false },
    ])('$how deletes: $deletes', ({ detail, deletes }) => {
      const { library } = renderWithLibrary(<HistoryPage />, {
        recordings: [recordingFixture(1), recordingFixture(2)],
      });
      fireEvent.click(bins()[1], { detail });
      expect(library.removeRecording).toHaveBeenCalledTimes(deletes ? 1 : 0);
    });

    it('starts no delete while one runs and shows that it runs, and the next once it has ended', async () => {
      const recordings = [recordingFixture(1), recordingFixture(2), recordingFixture(3)];
      const { library, rerender } = renderWithLibrary(<HistoryPage />, { recordings });
      let settle = () => {};
      const running = new Promise<void>((resolve) => {
        settle = resolve;
      });
      vi.mocked(library.removeRecording).mockReturnValueOnce(running);
      fireEvent.click(bins()[0], { detail: 1 });
      fireEvent.click(bins()[1], { detail: 1 });
      fireEvent.click(bins()[2], { detail: 0 });
      expect(library.removeRecording).toHaveBeenCalledExactlyOnceWith('rec-1');
      expect(screen.getByRole('status')).toHaveTextContent(`Deleting ${recordings[0].name}...`);
      expect(bins().map((bin) => bin.getAttribute('aria-busy'))).toEqual(['true', null, null]);
      expect(bins().map((bin) => bin.getAttribute('aria-disabled'))).toEqual([
        'true',
        'true',
        'true',
      ]);
      expect(bins()[1]).toHaveAttribute('title', WAITING_TITLE);
      // The reload that ends the delete drops its row first; the line still names it.
      rerender({ recordings: recordings.slice(1) });
      expect(screen.getByRole('status')).toHaveTextContent(`Deleting ${recordings[0].name}...`);

      await act(async () => {
        settle();
        await running;
      });
      expect(screen.getByRole('status')).toHaveTextContent(/^$/);
      expect(bins().map((bin) => bin.getAttribute('aria-disabled'))).toEqual([null, null]);
      fireEvent.click(bins()[1], { detail: 0 });
      expect(library.removeRecording).toHaveBeenLastCalledWith('rec-3');
      expect(library.removeRecording).toHaveBeenCalledTimes(2);
    });
  });
});
