import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { installFakeHost, type FakeHost, type HostHandler } from '../../test/fake-host';
import type { TranscriptSegment, Transcription } from '../transcription/types';
import { EXPORT_FAILED_TEXT, transcriptText } from './export-transcript';
import { TranscriptView } from './TranscriptView';

function segmentsOf(
  ...spoken: [speaker: string, startTime: number, text: string][]
): TranscriptSegment[] {
  return spoken.map(([speaker, startTime, text], index) => ({
    id: `s${index}`,
    speaker,
    text,
    startTime,
    endTime: startTime + 1,
  }));
}

function transcriptOf(
  segments: TranscriptSegment[],
  more: Partial<Transcription> = {},
): Transcription {
  return {
    id: 't-42',
    text: segments.map((segment) => segment.text).join(' '),
    segments,
    language: 'en',
    duration: 72.54,
    createdAt: '2026-12-16T17:26:36.512Z',
    ...more,
  };
}

const dialogue = transcriptOf(
  segmentsOf(
    ['Speaker 1', 0, 'Grüß Gott: "quoted"'],
    ['Speaker 2', 65.9, 'Second.'],
    ['Speaker 1', 3725, 'Late.'],
  ),
);

let host: FakeHost | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
  vi.unstubAllGlobals();
});

describe('the exported text', () => {
  it.each([
    ['no segments', transcriptOf([]), ''],
    [
      'one segment, no line break after it',
      transcriptOf(segmentsOf(['Speaker 1', 1.99, 'Hi.'])),
      '[00:01] Speaker 1: Hi.',
    ],
    [
      'paragraphs split by exactly two line feeds, times floored',
      dialogue,
      '[00:00] Speaker 1: Grüß Gott: "quoted"\n\n[01:05] Speaker 2: Second.\n\n[62:05] Speaker 1: Late.',
    ],
  ])('%s', (_case, transcription, expected) => {
    expect(transcriptText(transcription)).toBe(expected);
  });
});

describe('summary and notices', () => {
  it.each([
    [
      'none',
      transcriptOf([], { duration: 0 }),
      '0 segments · 00:00 duration · EN · 0 speakers detected',
      'lucide-user',
    ],
    [
      'one',
      transcriptOf(segmentsOf(['Speaker 1', 0, 'a'])),
      '1 segment · 01:12 duration · EN · 1 speaker detected',
      'lucide-user',
    ],
    [
      'three speakers',
      transcriptOf(segmentsOf(['A', 0, 'a'], ['B', 1, 'b'], ['C', 2, 'c'], ['A', 3, 'd']), {
        duration: 3725,
        language: 'pt-br',
      }),
      '4 segments · 62:05 duration · PT-BR · 3 speakers detected',
      'lucide-users',
    ],
    [
      'two equal labels counting as one speaker',
      transcriptOf(segmentsOf(['Speaker 1', 0, 'a'], ['Speaker 1', 1, 'b'])),
      '2 segments · 01:12 duration · EN · 1 speaker detected',
      'lucide-user',
    ],
    [
      'no language code',
      transcriptOf([], { language: '' }),
      '0 segments · 01:12 duration · — · 0 speakers detected',
      'lucide-user',
    ],
  ])('reads right for %s', (_case, transcription, summary, icon) => {
    render(<TranscriptView transcription={transcription} />);
    const line = screen.getByRole('heading', {
      name: 'Transcription',
      level: 3,
    }).nextElementSibling;
    expect(line?.textContent).toBe(summary);
    expect(line?.querySelector('svg')?.classList).toContain(icon);
  });

  it('shows the one-speaker notice only with exactly one speaker and some speech', () => {
    const notice = () => screen.queryByText(/^Only 1 speaker was detected\./);
    const { rerender } = render(
      <TranscriptView transcription={transcriptOf(segmentsOf(['Speaker 1', 0, 'a']))} />,
    );
    expect(notice()?.textContent).toBe(
      'Only 1 speaker was detected. If there were multiple speakers, make sure Speaker Detection is enabled in Settings and your model supports diarization.',
    );
    expect(screen.getByText('Speaker Detection').tagName).toBe('STRONG');
    expect(screen.queryByText('No speech was detected in this recording.')).toBeNull();

    rerender(<TranscriptView transcription={dialogue} />);
    expect(notice()).toBeNull();

    rerender(<TranscriptView transcription={transcriptOf([])} />);
    expect(notice()).toBeNull();
    expect(screen.getByText('No speech was detected in this recording.')).toBeInTheDocument();
  });
});

describe('segment rows', () => {
  it('colours speakers by label in order of first appearance, the seventh wrapping to violet', () => {
    const labels = ['S1', 'S2', 'S1', 'S3', 'S4', 'S5', 'S6', 'S7', 'S2'];
    const { container } = render(
      <TranscriptView
        transcription={transcriptOf(
          segmentsOf(...labels.map((label, i): [string, number, string] => [label, i, `t${i}`])),
        )}
      />,
    );
    const colours = [...container.querySelectorAll('[data-speaker-color]')].map((avatar) =>
      avatar.getAttribute('data-speaker-color'),
    );
    expect(colours).toEqual([
      'violet',
      'blue',
      'violet',
      'emerald',
      'amber',
      'rose',
      'cyan',
      'violet',
      'blue',
    ]);
  });

  it('shows each segment with its label, start time and text, in order', () => {
    render(<TranscriptView transcription={dialogue} />);
    const times = screen.getAllByText(/^\d\d+:\d\d$/).map((node) => node.textContent);
    expect(times).toEqual(['00:00', '01:05', '62:05']);
    expect(screen.getByText('Grüß Gott: "quoted"')).toBeInTheDocument();
  });
});

describe('Copy', () => {
  it('writes the exported text to the clipboard, and stays quiet when refused', async () => {
    const user = userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, 'writeText');
    const log = vi.spyOn(console, 'error');
    render(<TranscriptView transcription={dialogue} />);
    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledExactlyOnceWith(transcriptText(dialogue));

    writeText.mockRejectedValueOnce(
      new DOMException('Write permission denied.', 'NotAllowedError'),
    );
    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledTimes(2);
    expect(log).not.toHaveBeenCalled();
  });
});

describe('Export inside the host', () => {
  // The export loads these on its first click; loaded here, a busy machine's first compile of
  // them does not eat the time a test waits for the requests.
  beforeAll(async () => {
    await Promise.all([import('../host/dialog'), import('../host/fs')]);
  });

  let alertBox: Mock<(message?: unknown) => void>;
  beforeEach(() => {
    alertBox = vi.fn();
    vi.stubGlobal('alert', alertBox);
  });

  const dialogRequest = {
    command: 'dialog.save',
    args: {
      options: {
        defaultPath: 'transcription-t-42.txt',
        filters: [{ name: 'Text Files', extensions: ['txt'] }],
      },
    },
  };

  it('asks the save dialog, then writes the UTF-8 text without options to the chosen file', async () => {
    host = installFakeHost({ 'dialog.save': () => '/home/user/Documents/talk notes.txt' });
    const user = userEvent.setup();
    render(<TranscriptView transcription={dialogue} />);
    await user.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(host?.requests).toHaveLength(2));
    const [dialog, write] = host.requests;
    expect(dialog).toEqual(dialogRequest);
    expect(write.command).toBe('fs.write_text_file');
    expect(write.headers).toEqual({
      'X-Tolmi-Path': encodeURIComponent('/home/user/Documents/talk notes.txt'),
    });
    expect(Array.from(write.body ?? [])).toEqual(
      Array.from(new TextEncoder().encode(transcriptText(dialogue))),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(alertBox).not.toHaveBeenCalled();
  });

  it('writes and logs nothing when the dialog is cancelled, offering the same name each time', async () => {
    host = installFakeHost({ 'dialog.save': () => null });
    const log = vi.spyOn(console, 'error');
    const user = userEvent.setup();
    render(<TranscriptView transcription={dialogue} />);
    await user.click(screen.getByRole('button', { name: 'Export' }));
    await user.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(host?.requests).toEqual([dialogRequest, dialogRequest]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.commands()).toEqual(['dialog.save', 'dialog.save']);
    expect(log).not.toHaveBeenCalled();
    expect(alertBox).not.toHaveBeenCalled();
  });

  it.each<{ what: string; handlers: Record<string, HostHandler>; said: string }>([
    {
      what: 'the write is refused for a folder that cannot be written',
      handlers: {
        'dialog.save': () => '/home/user/locked/talk.txt',
        'fs.write_text_file': () => {
          throw new Error(
            'cannot open file "/home/user/locked/talk.txt" for writing: Operation not permitted',
          );
        },
      },
      said: `${EXPORT_FAILED_TEXT}: cannot open file "/home/user/locked/talk.txt" for writing: Operation not permitted`,
    },
    {
      what: 'the write is refused by the file scope',
      handlers: {
        'dialog.save': () => '/etc/passwd',
        'fs.write_text_file': () => {
          throw new Error('forbidden path: "/etc/passwd"');
        },
      },
      said: `${EXPORT_FAILED_TEXT}: forbidden path: "/etc/passwd"`,
    },
    {
      what: 'the dialog request is refused without a reason',
      handlers: {
        'dialog.save': () => {
          throw new Error('');
        },
      },
      said: `${EXPORT_FAILED_TEXT}.`,
    },
  ])('logs and says why when $what', async ({ handlers, said }) => {
    host = installFakeHost(handlers);
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const user = userEvent.setup();
    render(<TranscriptView transcription={dialogue} />);
    await user.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(alertBox).toHaveBeenCalledExactlyOnceWith(said));
    expect(log).toHaveBeenCalledExactlyOnceWith('Export failed:', expect.any(Error));
  });
});
