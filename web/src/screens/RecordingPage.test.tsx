import { cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { recordingRow, selectFrom, STORED_RECORDING, TRANSCRIPT } from '../../test/library-rows';
import { Route, Routes } from 'react-router';
import { getRecordings, STATEMENTS } from '../library/database';
import { NO_DATE_TEXT, NO_NAME_TEXT, RecordingCard } from '../library/RecordingCard';
import type { Recording } from '../library/types';
import { transcriptText } from '../transcript/export-transcript';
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
const NAME = STORED_RECORDING.name;

let host: FakeHost | undefined;

afterEach(() => {
  host?.uninstall();
  host = undefined;
});

/** A host whose database holds `rows` and, with `withTranscript`, the transcript of r1. */
function hostHolding(rows: Record<string, unknown>[], withTranscript: boolean): FakeHost {
  host = installFakeHost({ 'sql.select': selectFrom(rows, withTranscript ? [TRANSCRIPT] : []) });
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
// The recording's name is the page's one main heading.
const summaryCard = () => screen.getByRole('heading', { level: 1, name: NAME });

/** The line, and that its link leads back to Recordings. */
async function expectLineWithWayBack(text: string) {
  expect(await screen.findByText(text)).toBeInTheDocument();
  await userEvent.setup().click(screen.getByRole('link', { name: 'Back to Recordings' }));
  expect(where()).toBe('/recordings');
}

describe('inside the host', () => {
  it('shows the stored recording as its card does, and its transcript, whose Copy copies it', async () => {
    hostHolding([recordingRow()], true);
    const user = userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, 'writeText');
    showAt('r1');

    expect(await screen.findByText('Hello there.')).toBeInTheDocument();
    const card = summaryCard().closest('.card') as HTMLElement;
    expect(within(card).getByText('1m 12s')).toBeInTheDocument();
    expect(within(card).getByText('en')).toHaveClass('uppercase');
    // An uploaded file's icon, as on its card.
    expect(card.querySelector('svg.lucide-upload')).not.toBeNull();
    expect(within(card).getByText('Transcribed')).toBeInTheDocument();
    expect(screen.getByText('2 segments · 01:12 duration · EN ·', { exact: false })).toBeVisible();
    expect(screen.getByRole('button', { name: 'Export' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledExactlyOnceWith(transcriptText(TRANSCRIPT));
    expect(writeText.mock.calls[0][0]).toBe(
      '[00:00] Speaker 1: Hello there.\n\n[01:05] Speaker 2: Hi Anna.',
    );
  });

  it.each([
    { name: 'its stored reason', message: REASON, shown: REASON },
    { name: 'a fixed line when none was kept', message: null, shown: NO_REASON_TEXT },
  ])('shows an "Error" recording with $name and no transcript', async ({ message, shown }) => {
    hostHolding([recordingRow({ status: 'error', language: '', error_message: message })], false);
    showAt('r1');
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(within(summaryCard().closest('.card') as HTMLElement).getByText('Error')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Copy' })).not.toBeInTheDocument();
    expect(screen.queryByText(NO_TRANSCRIPT_TEXT)).not.toBeInTheDocument();
  });

  it('says so for a recording without a stored transcript', async () => {
    hostHolding([recordingRow()], false);
    showAt('r1');
    await expectLineWithWayBack(NO_TRANSCRIPT_TEXT);
  });

  it('says that a recording does not exist, for an id in neither the database nor the list', async () => {
    hostHolding([recordingRow()], true);
    showAt('gone', [recordingFixture(1)]);
    await expectLineWithWayBack(NOT_FOUND_TEXT);
  });

  it('shows a recording whose save failed from the list, with the transcript it holds', async () => {
    hostHolding([], false);
    showAt('r1', [recordingFixture(1, { id: 'r1', name: NAME, transcription: TRANSCRIPT })]);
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
    const fake = hostHolding([recordingRow()], true);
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
    showAt('r1', [recordingFixture(2), recordingFixture(1, { id: 'r1', name: NAME })]);
    expect(summaryCard()).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Copy' })).not.toBeInTheDocument();
    await expectLineWithWayBack(BROWSER_NO_TRANSCRIPT_TEXT);
  });

  it('shows the transcript that a recording made in this page load holds', () => {
    showAt('r1', [recordingFixture(1, { id: 'r1', name: NAME, transcription: TRANSCRIPT })]);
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

describe('odd rows', () => {
  // Stored ids that a plain path would lose: an escaped slash, the two dot segments, nothing.
  const ODD_IDS = ['rec/1', 'rec%2F1', '..', '.', '', '=..', 'a b?#&', 'ü 日本', '%'];

  it.each(ODD_IDS)('a card whose id is "%s" opens that recording', async (id) => {
    const others = ODD_IDS.filter((other) => other !== id).map((other, index) =>
      recordingFixture(index + 2, { id: other, name: `other ${index}` }),
    );
    const opened = recordingFixture(1, { id, name: NAME });
    const recordings = [...others, opened];
    renderWithLibrary(
      <Routes>
        <Route path="/list" element={<RecordingCard recording={opened} />} />
        <Route path="/recordings/:id" element={<RecordingPage />} />
      </Routes>,
      { path: '/list', recordings },
    );
    await userEvent.setup().click(screen.getByRole('link'));
    expect(summaryCard()).toBeVisible();
  });

  it('shows the recording at its path with a trailing slash, in the host too', async () => {
    hostHolding([recordingRow()], true);
    showAt('r1/');
    expect(await screen.findByText('Hi Anna.')).toBeInTheDocument();
    expect(summaryCard()).toBeVisible();
  });

  it.each([
    { name: 'no name or date (null)', fields: { name: null, created_at: null } },
    { name: 'an empty name and date', fields: { name: '', created_at: '' } },
    { name: 'a blank name and a date that is none', fields: { name: '  ', created_at: 'soon' } },
  ])('a stored row with $name shows the placeholders its card shows', async ({ fields }) => {
    hostHolding([recordingRow(fields)], false);
    showAt('r1');
    const heading = await screen.findByRole('heading', { level: 1, name: NO_NAME_TEXT });
    expect(heading.closest('.card')).toHaveTextContent(`1m 12s${NO_DATE_TEXT}en`);
    expect(screen.queryByText('Invalid Date')).not.toBeInTheDocument();

    cleanup();
    const [listed] = await getRecordings();
    renderWithLibrary(<RecordingCard recording={listed} />);
    expect(screen.getByRole('heading', { level: 3, name: NO_NAME_TEXT })).toBeInTheDocument();
    expect(screen.getByRole('link')).toHaveTextContent(`1m 12s${NO_DATE_TEXT}en`);
  });
});
