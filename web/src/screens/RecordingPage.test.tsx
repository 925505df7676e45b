import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost, type HostHandler } from '../../test/fake-host';
import { STATEMENTS } from '../library/database';
import type { Recording } from '../library/types';
import { transcriptText } from '../transcript/export-transcript';
import type { Transcription } from '../transcription/types';
import { recordingFixture, renderWithLibrary } from './library/testing';
import {
  BROWSER_NO_TRANSCRIPT_TEXT,
  LOAD_FAILED_LOG,
  LOAD_FAILED_TEXT,
  NO_REASON_TEXT,
  NO_TRANSCRIPT_TEXT,
  NOT_FOUND_TEXT,
  RecordingPage,
} from './RecordingPage';

const REASON = 'Transcription failed: 401 - {"detail":"Invalid API key"}';

const transcript: Transcription = {
  id: 't1',
  recordingId: 'r1',
  text: 'Hello there. Hi Anna.',
  segments: [
    { id: 's1', speaker: 'Speaker 1', text: 'Hello there.', startTime: 0, endTime: 1.2 },
    { id: 's2', speaker: 'Speaker 2', text: 'Hi Anna.', startTime: 65.9, endTime: 67 },
  ],
  language: 'en',
  duration: 67,
  createdAt: '2026-12-16T17:26:40.000Z',
};

/** A stored recording's row as the host answers it. */
function row(fields: Record<string, unknown> = {}) {
  return {
    id: 'r1',
    name: 'Budget review',
    created_at: '2026-12-16 17:26:36',
    duration: 67,
    status: 'completed',
    source: 'upload',
    language: 'en',
    audio_path: 'recordings/r1.webm',
    file_size: 5,
    error_message: null,
    ...fields,
  };
}

let host: FakeHost | undefined;

afterEach(() => {
  host?.uninstall();
  host = undefined;
});

/** A host whose database holds `rows` and, for r1, `transcript` with its segments. */
function hostHolding(rows: Record<string, unknown>[], withTranscript: boolean): FakeHost {
  const select: HostHandler = ({ args }) => {
    const [value] = (args?.values as string[]) ?? [];
    switch (args?.query) {
      case STATEMENTS.getRecording:
        return rows.filter((stored) => stored.id === value);
      case STATEMENTS.getTranscription:
        return withTranscript && value === 'r1'
          ? [
              {
                id: 't1',
                recording_id: 'r1',
                full_text: transcript.text,
                language: 'en',
                duration: 67,
                created_at: transcript.createdAt,
              },
            ]
          : [];
      case STATEMENTS.getSegments:
        return transcript.segments.map((segment, index) => ({
          id: segment.id,
          transcription_id: 't1',
          speaker: segment.speaker,
          text: segment.text,
          start_time: segment.startTime,
          end_time: segment.endTime,
          sort_order: index,
        }));
      default:
        return [];
    }
  };
  host = installFakeHost({ 'sql.select': select });
  return host;
}

function showAt(id: string, recordings: Recording[] = [], loading = false) {
  return renderWithLibrary(<RecordingPage />, {
    path: `/recordings/${id}`,
    route: '/recordings/:id',
    recordings,
    loading,
  });
}

const where = () => screen.getByTestId('where').textContent;
const summaryCard = () => screen.getByRole('heading', { level: 3, name: 'Budget review' });

/** The line, and that its link leads back to Recordings. */
async function expectLineWithWayBack(text: string) {
  expect(await screen.findByText(text)).toBeInTheDocument();
  await userEvent.setup().click(screen.getByRole('link', { name: 'Back to Recordings' }));
  expect(where()).toBe('/recordings');
}

describe('inside the host', () => {
  it('shows the stored recording as its card does, and its transcript, whose Copy copies it', async () => {
    hostHolding([row()], true);
    const user = userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, 'writeText');
    showAt('r1');

    expect(await screen.findByText('Hello there.')).toBeInTheDocument();
    const card = summaryCard().closest('.card') as HTMLElement;
    expect(within(card).getByText('1m 7s')).toBeInTheDocument();
    expect(within(card).getByText('en')).toHaveClass('uppercase');
    // An uploaded file's icon, as on its card.
    expect(card.querySelector('svg.lucide-upload')).not.toBeNull();
    expect(within(card).getByText('Transcribed')).toBeInTheDocument();
    expect(screen.getByText('2 segments · 01:07 duration · EN ·', { exact: false })).toBeVisible();
    expect(screen.getByRole('button', { name: 'Export' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledExactlyOnceWith(transcriptText(transcript));
    expect(writeText.mock.calls[0][0]).toBe(
      '[00:00] Speaker 1: Hello there.\n\n[01:05] Speaker 2: Hi Anna.',
    );
  });

  it.each([
    { name: 'its stored reason', message: REASON, shown: REASON },
    { name: 'a fixed line when none was kept', message: null, shown: NO_REASON_TEXT },
  ])('shows an "Error" recording with $name and no transcript', async ({ message, shown }) => {
    hostHolding([row({ status: 'error', language: '', error_message: message })], false);
    showAt('r1');
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(within(summaryCard().closest('.card') as HTMLElement).getByText('Error')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Copy' })).not.toBeInTheDocument();
    expect(screen.queryByText(NO_TRANSCRIPT_TEXT)).not.toBeInTheDocument();
  });

  it('says so for a recording without a stored transcript', async () => {
    hostHolding([row()], false);
    showAt('r1');
    await expectLineWithWayBack(NO_TRANSCRIPT_TEXT);
  });

  it('says that a recording does not exist, for an id in neither the database nor the list', async () => {
    hostHolding([row()], true);
    showAt('gone', [recordingFixture(1)]);
    await expectLineWithWayBack(NOT_FOUND_TEXT);
  });

  it('shows a recording whose save failed from the list, with the transcript it holds', async () => {
    hostHolding([], false);
    showAt('r1', [
      recordingFixture(1, { id: 'r1', name: 'Budget review', transcription: transcript }),
    ]);
    expect(await screen.findByText('Hi Anna.')).toBeInTheDocument();
    expect(summaryCard()).toBeVisible();
  });

  it('logs a failed read and says that the recording could not be loaded', async () => {
    const refusal = new Error('database is locked');
    hostHolding([], false).on('sql.select', () => {
      throw refusal;
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    showAt('r1', [recordingFixture(1, { id: 'r1' })]);
    await expectLineWithWayBack(LOAD_FAILED_TEXT);
    expect(log).toHaveBeenCalledExactlyOnceWith(LOAD_FAILED_LOG, refusal);
  });

  it('reads the recording of its own id only', async () => {
    const fake = hostHolding([row()], true);
    showAt('r1');
    await screen.findByText('Hello there.');
    const reads = fake.requests.filter((request) => request.command === 'sql.select');
    expect(reads.map((request) => [request.args?.query, request.args?.values])).toEqual([
      [STATEMENTS.getRecording, ['r1']],
      [STATEMENTS.getTranscription, ['r1']],
      [STATEMENTS.getSegments, ['t1']],
    ]);
  });
});

describe('in a plain browser', () => {
  it('shows the listed recording and says that its transcript is kept only in the desktop app', async () => {
    showAt('r1', [recordingFixture(2), recordingFixture(1, { id: 'r1', name: 'Budget review' })]);
    expect(summaryCard()).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Copy' })).not.toBeInTheDocument();
    await expectLineWithWayBack(BROWSER_NO_TRANSCRIPT_TEXT);
  });

  it('shows the transcript that a recording made in this page load holds', () => {
    showAt('r1', [
      recordingFixture(1, { id: 'r1', name: 'Budget review', transcription: transcript }),
    ]);
    expect(screen.getByText('Hi Anna.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
    expect(screen.queryByText(BROWSER_NO_TRANSCRIPT_TEXT)).not.toBeInTheDocument();
  });

  it('shows the reason a mirrored "Error" recording carries', () => {
    showAt('r1', [recordingFixture(1, { id: 'r1', status: 'error', errorMessage: REASON })]);
    expect(screen.getByText(REASON)).toBeVisible();
    expect(screen.queryByText(BROWSER_NO_TRANSCRIPT_TEXT)).not.toBeInTheDocument();
  });

  it('waits for the list, then says that an unknown id does not exist', async () => {
    const { rerender } = showAt('r9', [], true);
    expect(screen.getByText('Loading recording...')).toBeInTheDocument();
    expect(screen.queryByText(NOT_FOUND_TEXT)).not.toBeInTheDocument();
    rerender({ loading: false, recordings: [recordingFixture(1)] });
    await expectLineWithWayBack(NOT_FOUND_TEXT);
  });
});
