// @vitest-environment node
import { readFileSync } from 'node:fs';
import { isAbsolute } from 'node:path';
import { describe, expect, it } from 'vitest';
import { makeSpeechWav } from './speech';

/** Reads the header fields that the fake microphone depends on from a PCM WAV file. */
function wavInfo(path: string) {
  const bytes = readFileSync(path);
  const dataAt = bytes.indexOf('data', 12);
  const sampleRate = bytes.readUInt32LE(24);
  const channels = bytes.readUInt16LE(22);
  const bitsPerSample = bytes.readUInt16LE(34);
  const dataBytes = bytes.readUInt32LE(dataAt + 4);
  return {
    riff: bytes.toString('ascii', 0, 4) + bytes.toString('ascii', 8, 12),
    sampleRate,
    channels,
    bitsPerSample,
    seconds: dataBytes / (sampleRate * channels * (bitsPerSample / 8)),
  };
}

describe('makeSpeechWav', () => {
  it('speaks the text into a new absolute WAV path at espeak-ng rate', () => {
    const first = makeSpeechWav('Hello from the test microphone.');
    const second = makeSpeechWav('Hello from the test microphone.');
    expect(isAbsolute(first)).toBe(true);
    expect(second).not.toBe(first);
    const info = wavInfo(first);
    expect(info).toMatchObject({
      riff: 'RIFFWAVE',
      sampleRate: 22050,
      channels: 1,
      bitsPerSample: 16,
    });
    expect(info.seconds).toBeGreaterThan(1);
  });

  it('resamples, pads with silence and follows the rate', () => {
    const text = 'One two three four five six seven eight.';
    const slow = wavInfo(makeSpeechWav(text, { rate: 120 }));
    const fast = wavInfo(makeSpeechWav(text, { rate: 300 }));
    expect(slow.seconds).toBeGreaterThan(fast.seconds * 1.5);

    const plain = wavInfo(makeSpeechWav(text, { voice: 'en-us+f3' }));
    const padded = wavInfo(
      makeSpeechWav(text, { voice: 'en-us+f3', sampleRate: 48000, trailingSilence: 2 }),
    );
    expect(padded).toMatchObject({ sampleRate: 48000, channels: 1, bitsPerSample: 16 });
    expect(padded.seconds - plain.seconds).toBeCloseTo(2, 1);
  });

  it('refuses a voice or variant that espeak-ng does not know instead of falling back', () => {
    expect(() => makeSpeechWav('x', { voice: 'no-such-voice' })).toThrow(
      'espeak-ng has no voice "no-such-voice"',
    );
    expect(() => makeSpeechWav('x', { voice: 'en-us+nobody' })).toThrow(
      'espeak-ng has no voice variant "nobody"',
    );
  });
});
