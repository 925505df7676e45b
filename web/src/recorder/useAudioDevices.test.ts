import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeDeviceInfo, FakeMediaDevices, installFakeMedia } from '../../test/fake-media';
import { SELECTED_MIC_KEY, SELECTED_SPEAKER_KEY, useAudioDevices } from './useAudioDevices';

let devices: FakeMediaDevices;
let uninstall: () => void;

beforeEach(() => {
  ({ devices, uninstall } = installFakeMedia());
});
afterEach(() => uninstall());

const input = (deviceId: string, label = '', groupId = `g-${deviceId}`): FakeDeviceInfo => ({
  deviceId,
  label,
  kind: 'audioinput',
  groupId,
});
const output = (deviceId: string, label = ''): FakeDeviceInfo => ({
  deviceId,
  label,
  kind: 'audiooutput',
  groupId: `g-${deviceId}`,
});

function listing(...entries: FakeDeviceInfo[]) {
  devices.enumerateDevices.mockResolvedValue(entries);
}

/** Mounts the hook and waits until the refreshes that the mount sets off have all ended. */
async function mount() {
  const hook = renderHook(() => useAudioDevices());
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return hook;
}

/** The platform reports a new set of devices; waits until the refresh it sets off has ended. */
const deviceChange = (...entries: FakeDeviceInfo[]) =>
  act(async () => {
    listing(...entries);
    devices.dispatchEvent(new Event('devicechange'));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

describe('the device lists', () => {
  it('skips entries without an id and numbers missing labels per kind', async () => {
    listing(
      input('a'),
      input(''),
      input('c'),
      { deviceId: 'cam', label: '', kind: 'videoinput', groupId: 'v' },
      output('x', 'Desk Speakers'),
      output('y'),
    );
    const { result } = await mount();
    expect(result.current.microphones).toEqual([
      { deviceId: 'a', label: 'Microphone 1', kind: 'audioinput', groupId: 'g-a' },
      { deviceId: 'c', label: 'Microphone 2', kind: 'audioinput', groupId: 'g-c' },
    ]);
    expect(result.current.speakers.map((d) => d.label)).toEqual(['Desk Speakers', 'Speaker 2']);
    expect(result.current.permissionGranted).toBe(true);
  });

  it('probes the default microphone and lets it go at once', async () => {
    const probe = { getTracks: () => [track] };
    const track = { stop: vi.fn() };
    devices.getUserMedia.mockResolvedValue(probe as never);
    listing(input('a', 'Mic'));
    await mount();
    expect(devices.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(track.stop).toHaveBeenCalled();
  });
});

describe('the restore rule', () => {
  it.each<[string, string | null, FakeDeviceInfo[], string | null]>([
    ['a stored input that is listed is chosen again', 'b', [input('a'), input('b')], 'b'],
    ['a stored input that is not listed gives the first', 'gone', [input('a'), input('b')], 'a'],
    ['nothing stored gives the first', null, [input('a'), input('b')], 'a'],
    ['no inputs leave nothing chosen', 'b', [], null],
  ])('%s', async (_name, stored, entries, chosen) => {
    if (stored !== null) localStorage.setItem(SELECTED_MIC_KEY, stored);
    listing(...entries);
    const { result } = await mount();
    expect(result.current.selectedMic).toBe(chosen);
    // A choice made by the rule is never written; the old id stays stored.
    expect(localStorage.getItem(SELECTED_MIC_KEY)).toBe(stored);
  });

  it('restores outputs on their own; with none listed the output choice stays none', async () => {
    localStorage.setItem(SELECTED_SPEAKER_KEY, 'y');
    listing(input('a'), output('x'), output('y'));
    const first = await mount();
    expect(first.result.current.selectedSpeaker).toBe('y');
    first.unmount();

    listing(input('a'));
    const second = await mount();
    expect(second.result.current.selectedSpeaker).toBeNull();
    expect(second.result.current.speakers).toEqual([]);
    expect(second.result.current.selectedMic).toBe('a');
  });

  it('moves a chosen input whose device disappears to the first, and back when it returns', async () => {
    listing(input('a'), input('b'), input('c'));
    const { result } = await mount();
    act(() => result.current.setSelectedMic('b'));
    expect(localStorage.getItem(SELECTED_MIC_KEY)).toBe('b');

    await deviceChange(input('c'), input('a'));
    expect(result.current.microphones.map((d) => d.deviceId)).toEqual(['c', 'a']);
    // What the select shows is what a recording opens; the user's own choice stays stored.
    expect(result.current.selectedMic).toBe('c');
    expect(localStorage.getItem(SELECTED_MIC_KEY)).toBe('b');

    await deviceChange(input('a'), input('b'));
    expect(result.current.selectedMic).toBe('b');
  });

  it('keeps a choice made by the rule while its device stays listed', async () => {
    localStorage.setItem(SELECTED_MIC_KEY, 'gone');
    listing(input('a'), input('b'));
    const { result } = await mount();
    expect(result.current.selectedMic).toBe('a');
    await deviceChange(input('b'), input('a'));
    expect(result.current.selectedMic).toBe('a');
  });

  it('still chooses when web storage refuses to be read or written', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    listing(input('a'), input('b'));
    const { result } = await mount();
    expect(result.current.selectedMic).toBe('a');
    act(() => result.current.setSelectedMic('b'));
    expect(result.current.selectedMic).toBe('b');
  });
});

describe('refreshing', () => {
  it('refreshes on mount, again after the restore rule chose, and after every choice', async () => {
    listing(input('a'), input('b'), output('x'));
    const { result } = await mount();
    expect(devices.getUserMedia).toHaveBeenCalledTimes(2);
    // 'x' is already chosen by the rule, so only the change of input runs a refresh.
    act(() => result.current.setSelectedSpeaker('x'));
    act(() => result.current.setSelectedMic('b'));
    await waitFor(() => expect(devices.getUserMedia).toHaveBeenCalledTimes(3));
  });

  it('follows device changes until the owner goes away', async () => {
    listing(input('a'));
    const { result, unmount } = await mount();
    listing(input('a'), input('n', 'New Mic'));
    await act(async () => {
      devices.dispatchEvent(new Event('devicechange'));
    });
    await waitFor(() => expect(result.current.microphones).toHaveLength(2));
    unmount();
    const calls = devices.enumerateDevices.mock.calls.length;
    devices.dispatchEvent(new Event('devicechange'));
    expect(devices.enumerateDevices.mock.calls.length).toBe(calls);
  });

  it.each([
    [
      'the microphone is refused',
      () =>
        devices.getUserMedia.mockRejectedValue(
          new DOMException('Permission denied', 'NotAllowedError'),
        ),
    ],
    [
      'there is no input at all',
      () =>
        devices.getUserMedia.mockRejectedValue(
          new DOMException('Requested device not found', 'NotFoundError'),
        ),
    ],
    [
      'the listing fails',
      () => devices.enumerateDevices.mockRejectedValue(new Error('listing failed')),
    ],
  ])('when %s: no permission, the lists and choices as they were', async (_name, fail) => {
    listing(input('a', 'Mic A'));
    const { result } = await mount();
    expect(result.current.permissionGranted).toBe(true);

    fail();
    await act(() => result.current.refresh());
    expect(result.current.permissionGranted).toBe(false);
    expect(result.current.loading).toBe(false);
    expect(result.current.microphones.map((d) => d.label)).toEqual(['Mic A']);
    expect(result.current.selectedMic).toBe('a');
  });

  it('a refused first refresh ends loading without permission', async () => {
    devices.getUserMedia.mockRejectedValue(
      new DOMException('Permission denied', 'NotAllowedError'),
    );
    const { result } = await mount();
    expect(result.current).toMatchObject({
      loading: false,
      permissionGranted: false,
      microphones: [],
      selectedMic: null,
    });
  });
});
