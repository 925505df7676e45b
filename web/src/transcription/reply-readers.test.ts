import { describe, expect, test } from 'vitest';
import { toAssemblyAITranscription } from './assemblyai';
import { toDeepgramTranscription } from './deepgram';
import { toTranscription } from './elevenlabs';
import { toOpenAITranscription } from './openai';
import type { Transcription } from './types';

// Every client's reply reader against the same odd lists: items that are no objects, and timed
// items whose times are missing or no numbers.

type Item = (text: string, start: number, end: number) => Record<string, unknown>;
interface ReaderCase {
  name: string;
  provider: string;
  /** Where the list sits in the reply, as the error names it. */
  list: string;
  item: Item;
  /** The reply schema lets an item leave its times out (ElevenLabs: "number or null"). */
  timesOptional?: boolean;
  reply: (items: unknown[]) => Record<string, unknown>;
  read: (reply: Record<string, unknown>) => Transcription;
}

const deepgramReply = (words: unknown[], utterances?: unknown[]) => ({
  results: {
    channels: [{ alternatives: [{ transcript: 'Hi there', words }] }],
    ...(utterances ? { utterances } : {}),
  },
});

const READERS: ReaderCase[] = [
  {
    name: 'ElevenLabs words',
    provider: 'ElevenLabs',
    list: 'words',
    item: (text, start, end) => ({ text, type: 'word', start, end, speaker_id: 'speaker_0' }),
    timesOptional: true,
    reply: (words) => ({ text: 'Hi there', language_code: 'en', words }),
    read: toTranscription,
  },
  {
    name: 'OpenAI segments',
    provider: 'OpenAI',
    list: 'segments',
    item: (text, start, end) => ({ text, start, end }),
    reply: (segments) => ({ text: 'Hi there', language: 'english', segments }),
    read: (reply) => toOpenAITranscription(reply, 'OpenAI'),
  },
  {
    name: 'Deepgram words',
    provider: 'Deepgram',
    list: 'results.channels[0].alternatives[0].words',
    item: (text, start, end) => ({ word: text, punctuated_word: text, start, end, speaker: 0 }),
    reply: (words) => deepgramReply(words),
    read: toDeepgramTranscription,
  },
  {
    name: 'Deepgram utterances',
    provider: 'Deepgram',
    list: 'results.utterances',
    item: (text, start, end) => ({ transcript: text, start, end, speaker: 0 }),
    reply: (utterances) => deepgramReply([], utterances),
    read: toDeepgramTranscription,
  },
  {
    name: 'AssemblyAI words',
    provider: 'AssemblyAI',
    list: 'words',
    item: (text, start, end) => ({ text, start: start * 1000, end: end * 1000, speaker: 'A' }),
    reply: (words) => ({ text: 'Hi there', words }),
    read: toAssemblyAITranscription,
  },
  {
    name: 'AssemblyAI utterances',
    provider: 'AssemblyAI',
    list: 'utterances',
    item: (text, start, end) => ({ text, start: start * 1000, end: end * 1000, speaker: 'A' }),
    reply: (utterances) => ({ text: 'Hi there', words: [], utterances }),
    read: toAssemblyAITranscription,
  },
];

const shown = (t: Transcription) => ({
  segments: t.segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime]),
  duration: t.duration,
  text: t.text,
});

describe('the reply readers', () => {
  test.each(READERS)('$name: items that are not objects are passed over', (reader) => {
    const hi = reader.item('Hi', 0, 0.5);
    const there = reader.item('there', 0.5, 1.25);
    const odd = reader.read(reader.reply([null, hi, 7, 'word', [], there, null]));
    const plain = reader.read(reader.reply([hi, there]));
    expect(shown(odd)).toEqual(shown(plain));
    expect(odd.segments.length).toBeGreaterThan(0);
  });

  const BROKEN: [string, (item: Record<string, unknown>) => void, string, string][] = [
    ['a missing start', (item) => delete item.start, 'start', 'without'],
    ['a missing end', (item) => delete item.end, 'end', 'without'],
    ['a null end', (item) => (item.end = null), 'end', 'without'],
    ['a start given as text', (item) => (item.start = '0.5'), 'start', 'with a non-numeric'],
    ['an end that is an object', (item) => (item.end = {}), 'end', 'with a non-numeric'],
  ];
  describe.each(READERS)('$name', (reader) => {
    const broken = reader.timesOptional
      ? BROKEN.filter(([, , , what]) => what !== 'without')
      : BROKEN;
    test.each(broken)('%s fails naming the member', (_name, breakItem, member, what) => {
      const bad = reader.item('there', 0.5, 1.25);
      breakItem(bad);
      // The place counts the items passed over, so it points at the item in the reply itself.
      const reply = reader.reply([null, reader.item('Hi', 0, 0.5), bad]);
      expect(() => reader.read(reply)).toThrow(
        new Error(
          `Transcription failed: ${reader.provider} sent a reply ${what} ${reader.list}[2].${member}`,
        ),
      );
    });
  });
});
