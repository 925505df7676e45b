// Speech files for tests that feed a fake microphone or play a second voice: generated at test
// time with espeak-ng (and resampled with sox when asked), so no audio file lives in the tree.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface SpeechOptions {
  /** An espeak-ng voice, such as "en-us" (the default) or "en-us+f3" for a second speaker. */
  voice?: string;
  /** Words per minute (espeak-ng's default is 175). */
  rate?: number;
  /** Resample to this rate, mono, 16 bit (espeak-ng writes 22050 Hz). */
  sampleRate?: number;
  /** Seconds of silence added after the speech. */
  trailingSilence?: number;
}

let folder: string | undefined;
let made = 0;

function speechFolder(): string {
  if (!folder) {
    const created = mkdtempSync(join(tmpdir(), 'tolmi-speech-'));
    folder = created;
    process.on('exit', () => rmSync(created, { recursive: true, force: true }));
  }
  return folder;
}

/** Names that `espeak-ng --voices[=variant]` lists (language, voice name, file), lower case. */
function voiceNames(list: 'voices' | 'variants'): Set<string> {
  const arg = list === 'voices' ? '--voices' : '--voices=variant';
  const lines = execFileSync('espeak-ng', [arg], { encoding: 'utf8' }).split('\n').slice(1);
  const names = new Set<string>();
  for (const line of lines) {
    // Columns: priority, language, age/gender, voice name, file, other languages.
    const [, language, , name, file] = line.trim().split(/\s+/);
    for (const n of [language, name, file, file?.split('/').pop()])
      if (n) names.add(n.toLowerCase());
  }
  return names;
}

// espeak-ng silently falls back to its default voice for a name it does not know, which would
// make a "second speaker" sound like the first; refuse such a name instead.
function checkVoice(voice: string): void {
  const [base, variant] = voice.toLowerCase().split('+');
  if (!voiceNames('voices').has(base)) throw new Error(`espeak-ng has no voice "${base}"`);
  if (variant !== undefined && !voiceNames('variants').has(variant)) {
    throw new Error(`espeak-ng has no voice variant "${variant}"`);
  }
}

/** Speaks `text` into a new WAV file and returns its absolute path. */
export function makeSpeechWav(text: string, options: SpeechOptions = {}): string {
  const { voice = 'en-us', rate, sampleRate, trailingSilence } = options;
  checkVoice(voice);
  made += 1;
  const raw = join(speechFolder(), `speech-${process.pid}-${made}-raw.wav`);
  const args = ['-v', voice, '-w', raw];
  if (rate !== undefined) args.push('-s', String(rate));
  execFileSync('espeak-ng', [...args, '--', text], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (sampleRate === undefined && trailingSilence === undefined) return raw;

  const out = join(speechFolder(), `speech-${process.pid}-${made}.wav`);
  const effects: string[] = [];
  if (trailingSilence !== undefined) effects.push('pad', '0', String(trailingSilence));
  const format = sampleRate === undefined ? [] : ['-r', String(sampleRate), '-c', '1', '-b', '16'];
  execFileSync('sox', [raw, ...format, out, ...effects], { stdio: ['ignore', 'ignore', 'pipe'] });
  return out;
}

/** A steady sine tone (mono, 48 kHz, 16 bit) as a WAV file; returns its absolute path. */
export function makeToneWav(hz: number, seconds: number, volume = 0.3): string {
  made += 1;
  const out = join(speechFolder(), `tone-${process.pid}-${made}.wav`);
  execFileSync(
    'sox',
    [
      '-n',
      '-r',
      '48000',
      '-c',
      '1',
      '-b',
      '16',
      out,
      'synth',
      String(seconds),
      'sine',
      String(hz),
      'vol',
      String(volume),
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  return out;
}
