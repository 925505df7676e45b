import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import {
  AudioSourcePicker,
  SYSTEM_AUDIO_NOTE,
  type AudioSourcePickerProps,
} from './AudioSourcePicker';
import type { AudioDevice, RecordingSource } from './types';

const mic = (deviceId: string, label: string): AudioDevice => ({
  deviceId,
  label,
  kind: 'audioinput',
  groupId: 'g',
});
const speaker = (deviceId: string, label: string): AudioDevice => ({
  deviceId,
  label,
  kind: 'audiooutput',
  groupId: 'g',
});

function renderPicker(overrides: Partial<AudioSourcePickerProps> = {}) {
  const props: AudioSourcePickerProps = {
    microphones: [mic('m1', 'Built-in Mic'), mic('m2', 'USB Mic')],
    speakers: [speaker('s1', 'Speakers')],
    selectedMic: 'm2',
    selectedSpeaker: 's1',
    recordingSource: 'microphone',
    onMicChange: vi.fn(),
    onSpeakerChange: vi.fn(),
    onSourceChange: vi.fn(),
    onRefresh: vi.fn(),
    permissionGranted: true,
    loading: false,
    disabled: false,
    ...overrides,
  };
  render(<AudioSourcePicker {...props} />);
  return props;
}

const PERMISSION_TEXT = 'Microphone permission required. Click record to grant access.';

describe('AudioSourcePicker faces', () => {
  it.each([
    [
      'loading, whatever the permission',
      { loading: true, permissionGranted: true },
      'Detecting audio devices...',
    ],
    ['without permission', { permissionGranted: false }, PERMISSION_TEXT],
  ])('%s shows only its line', (_name, overrides, text) => {
    renderPicker(overrides);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.queryAllByRole('combobox')).toHaveLength(0);
  });

  it.each<[RecordingSource, boolean, boolean]>([
    ['microphone', true, false],
    ['system-audio', false, true],
    ['both', true, true],
  ])('for %s: input select %s, output select always, note %s', (recordingSource, input, note) => {
    renderPicker({ recordingSource });
    expect(screen.queryByLabelText('Input Device') !== null).toBe(input);
    expect(screen.queryByTitle('Refresh devices') !== null).toBe(input);
    expect(screen.getByLabelText('Output Device')).toHaveValue('s1');
    expect(screen.queryByText(SYSTEM_AUDIO_NOTE) !== null).toBe(note);
    expect(screen.getByRole('button', { pressed: true })).toHaveTextContent(
      { microphone: 'Mic Only', 'system-audio': 'System Audio', both: 'Mic + System' }[
        recordingSource
      ],
    );
  });

  it('lists the devices in order with the choice as the value', () => {
    renderPicker();
    const select = screen.getByLabelText('Input Device');
    expect(select).toHaveValue('m2');
    expect([...select.querySelectorAll('option')].map((o) => [o.value, o.textContent])).toEqual([
      ['m1', 'Built-in Mic'],
      ['m2', 'USB Mic'],
    ]);
  });

  it('gives an empty output select when no output is listed', () => {
    renderPicker({ speakers: [], selectedSpeaker: null });
    expect(screen.getByLabelText('Output Device').querySelectorAll('option')).toHaveLength(0);
  });
});

describe('AudioSourcePicker choices', () => {
  it('reports the source, the input, the output and refresh', async () => {
    const user = userEvent.setup();
    const props = renderPicker({
      recordingSource: 'both',
      speakers: [speaker('s1', 'A'), speaker('s2', 'B')],
    });
    await user.click(screen.getByRole('button', { name: 'System Audio' }));
    await user.selectOptions(screen.getByLabelText('Input Device'), 'm1');
    await user.selectOptions(screen.getByLabelText('Output Device'), 's2');
    await user.click(screen.getByTitle('Refresh devices'));
    expect(props.onSourceChange).toHaveBeenCalledWith('system-audio');
    expect(props.onMicChange).toHaveBeenCalledWith('m1');
    expect(props.onSpeakerChange).toHaveBeenCalledWith('s2');
    expect(props.onRefresh).toHaveBeenCalledTimes(1);
  });

  it('while disabled, ignores the source buttons and selects but still refreshes', async () => {
    const user = userEvent.setup();
    const props = renderPicker({ recordingSource: 'both', disabled: true });
    for (const name of ['Mic Only', 'System Audio', 'Mic + System']) {
      const button = screen.getByRole('button', { name });
      expect(button).toBeDisabled();
      await user.click(button);
    }
    expect(screen.getByLabelText('Input Device')).toBeDisabled();
    expect(screen.getByLabelText('Output Device')).toBeDisabled();
    await user.click(screen.getByTitle('Refresh devices'));
    expect(props.onSourceChange).not.toHaveBeenCalled();
    expect(props.onRefresh).toHaveBeenCalledTimes(1);
  });
});
