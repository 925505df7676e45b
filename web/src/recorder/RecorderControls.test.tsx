import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { RecorderControls } from './RecorderControls';
import type { RecorderStatus } from './types';

function renderPanel(status: RecorderStatus, isTranscribing?: boolean) {
  const calls = {
    onStart: vi.fn(),
    onStop: vi.fn(),
    onPause: vi.fn(),
    onResume: vi.fn(),
    onUpload: vi.fn(),
  };
  const view = render(
    <RecorderControls status={status} isTranscribing={isTranscribing} {...calls} />,
  );
  return { ...view, calls };
}

const BUTTONS = [
  'Start recording',
  'Upload Audio',
  'Pause recording',
  'Resume recording',
  'Stop recording',
];

describe('RecorderControls faces', () => {
  it.each<[string, RecorderStatus, boolean, string | null, string | null, string[], string | null]>(
    [
      [
        'idle',
        { state: 'idle' },
        false,
        'Ready to record',
        null,
        ['Start recording', 'Upload Audio'],
        null,
      ],
      [
        'error',
        { state: 'error', error: 'Permission denied' },
        false,
        'Permission denied',
        null,
        ['Start recording', 'Upload Audio'],
        null,
      ],
      [
        'processing',
        { state: 'processing' },
        false,
        'Processing...',
        null,
        [],
        'Processing audio...',
      ],
      [
        'idle while transcribing',
        { state: 'idle' },
        true,
        'Transcribing audio...',
        null,
        [],
        'Transcribing with AI...',
      ],
      [
        'error while transcribing',
        { state: 'error', error: 'x' },
        true,
        'Transcribing audio...',
        null,
        [],
        'Transcribing with AI...',
      ],
      [
        'recording',
        { state: 'recording', startedAt: 0, duration: 75 },
        false,
        null,
        '01:15',
        ['Pause recording', 'Stop recording'],
        null,
      ],
      [
        'paused',
        { state: 'paused', startedAt: 0, duration: 3600 },
        false,
        null,
        '60:00',
        ['Resume recording', 'Stop recording'],
        null,
      ],
    ],
  )('%s', (_name, status, transcribing, line, clock, buttons, busy) => {
    const { container } = renderPanel(status, transcribing);
    const row = container.firstElementChild?.firstElementChild;
    if (line === null) expect(row?.querySelector('p')).toBeNull();
    else expect(row).toHaveTextContent(line);
    if (clock === null) expect(screen.queryByRole('timer')).toBeNull();
    else expect(screen.queryByRole('timer')).toHaveTextContent(clock);
    const shown = BUTTONS.filter((name) => screen.queryByRole('button', { name }) !== null);
    expect(shown).toEqual(buttons);
    if (busy === null) expect(container.querySelector('.animate-spin')).toBeNull();
    else
      expect(container.querySelector('.animate-spin')?.nextElementSibling).toHaveTextContent(busy);
  });

  it('an error with an empty message leaves the status line empty', () => {
    const { container } = renderPanel({ state: 'error', error: '' });
    expect(container.querySelector('p')).toHaveTextContent(/^$/);
  });

  it('shows five animated level bars while recording and five still bars while paused', () => {
    const { container, rerender } = renderPanel({ state: 'recording', startedAt: 0, duration: 0 });
    expect(container.querySelectorAll('.waveform-bar')).toHaveLength(5);
    rerender(
      <RecorderControls
        status={{ state: 'paused', startedAt: 0, duration: 0 }}
        onStart={vi.fn()}
        onStop={vi.fn()}
        onPause={vi.fn()}
        onResume={vi.fn()}
        onUpload={vi.fn()}
      />,
    );
    const row = container.firstElementChild?.firstElementChild;
    expect(container.querySelectorAll('.waveform-bar')).toHaveLength(0);
    expect(row?.children).toHaveLength(5);
  });
});

describe('RecorderControls buttons', () => {
  it.each<[RecorderStatus, string, 'onStart' | 'onStop' | 'onPause' | 'onResume' | 'onUpload']>([
    [{ state: 'idle' }, 'Start recording', 'onStart'],
    [{ state: 'error', error: 'e' }, 'Upload Audio', 'onUpload'],
    [{ state: 'recording', startedAt: 0, duration: 1 }, 'Pause recording', 'onPause'],
    [{ state: 'recording', startedAt: 0, duration: 1 }, 'Stop recording', 'onStop'],
    [{ state: 'paused', startedAt: 0, duration: 1 }, 'Resume recording', 'onResume'],
    [{ state: 'paused', startedAt: 0, duration: 1 }, 'Stop recording', 'onStop'],
  ])('in %o, "%s" calls %s and nothing else', async (status, name, callback) => {
    const user = userEvent.setup();
    const { calls } = renderPanel(status);
    await user.click(screen.getByRole('button', { name }));
    for (const [key, fn] of Object.entries(calls)) {
      expect(fn).toHaveBeenCalledTimes(key === callback ? 1 : 0);
    }
  });
});

it.each<[RecorderStatus, string]>([
  [{ state: 'idle' }, 'Start recording'],
  [{ state: 'recording', startedAt: 0, duration: 0 }, 'Stop recording'],
])('in %o "%s" is a 4rem circle without the large size\'s height and padding', (status, name) => {
  renderPanel(status);
  const button = screen.getByRole('button', { name });
  expect(button).toHaveClass('size-16', 'rounded-full', 'p-0');
  expect(button).not.toHaveClass('h-12', 'px-6', 'rounded-md');
});
