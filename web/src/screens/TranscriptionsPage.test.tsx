import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { formatDateTime } from '../format/time';
import { HOST_BRIDGE_PROPERTY } from '../host/is-desktop-mode';
import type { Transcription } from '../transcription/types';
import { SearchTexts, TranscriptionsPage } from './TranscriptionsPage';

vi.mock('../library/database', () => ({ getAllTranscriptions: vi.fn() }));
const { getAllTranscriptions } = await import('../library/database');
const load = getAllTranscriptions as Mock<typeof getAllTranscriptions>;

function transcript(id: string, text: string, segments: [string, string][] = []): Transcription {
  return {
    id,
    recordingId: `rec-${id}`,
    text,
    language: 'en',
    duration: 125.7,
    createdAt: '2026-12-16T17:26:36.512Z',
    segments: segments.map(([speaker, segmentText], index) => ({
      id: `${id}-seg-${index}`,
      speaker,
      text: segmentText,
      startTime: index * 61,
      endTime: index * 61 + 5,
    })),
  };
}

const EIGHTY = 'a'.repeat(79) + 'b';

const library = [
  transcript('one', 'Quarterly PLANNING with the team.', [
    ['Speaker 1', 'Quarterly planning'],
    ['Speaker 2', 'with the team.'],
    ['Speaker 1', 'Agreed.'],
  ]),
  transcript('two', 'Notes about the garden.', [['Alice', 'Roses need water; tulips do not.']]),
  transcript('three', EIGHTY),
  transcript('four', EIGHTY + 'c', [
    ['speaker 1', 'x'],
    ['Speaker 1', 'y'],
  ]),
];

const titles = () =>
  Array.from(
    document.querySelectorAll('button[aria-expanded] p:first-child'),
    (p) => p.textContent,
  );
const header = (title: string) => screen.getByText(title).closest('button') as HTMLButtonElement;

async function showScreen(list: Transcription[] = library) {
  load.mockResolvedValue(list);
  render(<TranscriptionsPage />);
  await waitFor(() =>
    expect(screen.queryByText('Loading transcriptions...')).not.toBeInTheDocument(),
  );
}

describe('TranscriptionsPage inside the host', () => {
  beforeEach(() => {
    (globalThis as Record<string, unknown>)[HOST_BRIDGE_PROPERTY] = {};
    load.mockReset();
  });
  afterEach(() => {
    Reflect.deleteProperty(globalThis, HOST_BRIDGE_PROPERTY);
  });

  it('shows each transcript with its title, duration, speaker and segment counts', async () => {
    await showScreen();
    expect(load).toHaveBeenCalledOnce();
    const meta = (title: string) => header(title).querySelector('.mt-1')?.textContent;
    expect(meta('Quarterly PLANNING with the team.')).toBe(
      `02:052 speakers3 segments${formatDateTime('2026-12-16T17:26:36.512Z')}`,
    );
    expect(meta('Notes about the garden.')).toContain('1 speaker1 segments');
    // 80 units whole; 81 cut to 80 and "...". Labels that differ in case count apart.
    expect(meta(EIGHTY)).toContain('0 speakers0 segments');
    expect(meta(EIGHTY.slice(0, 80) + '...')).toContain('2 speakers2 segments');
  });

  it.each([
    { search: 'planning', shown: ['Quarterly PLANNING with the team.'] },
    { search: 'TULIPS', shown: ['Notes about the garden.'] },
    { search: 'agreed', shown: ['Quarterly PLANNING with the team.'] },
    { search: 'alice', shown: [] },
    { search: 'Speaker', shown: [] },
    { search: 'bc', shown: [EIGHTY.slice(0, 80) + '...'] },
    // No match reaches from one text into the next: the full text's end and a segment's start.
    { search: 'garden. roses', shown: [] },
    { search: 'planningwith', shown: [] },
  ])('searching "$search" shows $shown', async ({ search, shown }) => {
    await showScreen();
    await userEvent.type(screen.getByPlaceholderText('Search transcriptions...'), search);
    expect(titles()).toEqual(shown);
    if (shown.length === 0) {
      expect(screen.getByText('No transcriptions match your search.')).toBeInTheDocument();
      expect(screen.getByPlaceholderText('Search transcriptions...')).toBeInTheDocument();
    }
  });

  it('opens one transcript at a time and remembers it across searches', async () => {
    const user = userEvent.setup();
    await showScreen();
    await user.click(header('Quarterly PLANNING with the team.'));
    expect(screen.getByText('Agreed.')).toBeInTheDocument();
    expect(screen.getAllByText('Speaker 1')).toHaveLength(2);
    expect(screen.getByText('01:01')).toBeInTheDocument();

    await user.click(header('Notes about the garden.'));
    expect(screen.queryByText('Agreed.')).not.toBeInTheDocument();
    expect(screen.getByText('Roses need water; tulips do not.')).toBeInTheDocument();

    const search = screen.getByPlaceholderText('Search transcriptions...');
    await user.type(search, 'planning');
    expect(screen.queryByText('Roses need water; tulips do not.')).not.toBeInTheDocument();
    await user.clear(search);
    expect(header('Notes about the garden.')).toHaveAttribute('aria-expanded', 'true');

    await user.click(header('Notes about the garden.'));
    expect(screen.queryAllByRole('button', { expanded: true })).toHaveLength(0);
  });

  it('logs a failed load and shows the empty card without a search field', async () => {
    const failure = new Error('no such table: transcriptions');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    load.mockRejectedValue(failure);
    render(<TranscriptionsPage />);
    expect(screen.getByText('Loading transcriptions...')).toBeInTheDocument();
    expect(
      await screen.findByText(
        'Your transcriptions will appear here after recording and processing audio.',
      ),
    ).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith('Failed to load transcriptions:', failure);
    expect(screen.queryByPlaceholderText('Search transcriptions...')).not.toBeInTheDocument();
  });

  it('gives its load up when left, and a later visit loads on its own', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const signals: (AbortSignal | undefined)[] = [];
    load.mockImplementation(
      (signal) =>
        new Promise((_, reject) => {
          signals.push(signal);
          signal?.addEventListener('abort', () => reject(signal.reason));
        }),
    );
    const left = render(<TranscriptionsPage />);
    await waitFor(() => expect(signals).toHaveLength(1));
    left.unmount();
    expect(signals[0]?.aborted).toBe(true);

    load.mockResolvedValue(library);
    render(<TranscriptionsPage />);
    expect(await screen.findByText('Notes about the garden.')).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
    expect(load.mock.calls[1][0]?.aborted).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });
});

describe('TranscriptionsPage in a plain browser', () => {
  it('shows the empty card and never loads the database', async () => {
    load.mockReset();
    render(<TranscriptionsPage />);
    expect(
      await screen.findByText(
        'Your transcriptions will appear here after recording and processing audio.',
      ),
    ).toBeInTheDocument();
    expect(load).not.toHaveBeenCalled();
    expect(screen.queryByPlaceholderText('Search transcriptions...')).not.toBeInTheDocument();
  });
});

describe('SearchTexts', () => {
  const list = Array.from({ length: 50 }, (_, index) =>
    transcript(`t${index}`, `Meeting ${index}`, [
      ['Speaker 1', index === 49 ? 'The LAST words' : 'words'],
    ]),
  );

  it('stops a background step once its time is up, and makes the rest when asked', () => {
    const texts = new SearchTexts(list);
    texts.makeUntil(0);
    texts.makeUntil(0);
    expect(texts.complete).toBe(false);
    texts.makeUntil(Infinity);
    expect(texts.complete).toBe(true);
  });

  it('finds a transcript far down when searched before the background steps have reached it', () => {
    const texts = new SearchTexts(list);
    texts.makeUntil(0);
    expect(texts.matching('last words').map((found) => found.id)).toEqual(['t49']);
    expect(texts.matching('meeting 4').map((found) => found.id)).toEqual([
      't4',
      ...Array.from({ length: 10 }, (_, index) => `t${40 + index}`),
    ]);
  });
});
