import { describe, expect, test } from 'vitest';
import { buildSegments, formatSpeakerLabel, type TimedItem } from './segments';

const word = (text: string, start: number, end: number, speaker_id?: string | null): TimedItem => ({
  text,
  type: 'word',
  start,
  end,
  speaker_id,
});
const other = (
  type: string,
  start: number,
  end: number,
  speaker_id?: string | null,
): TimedItem => ({
  text: type === 'spacing' ? ' ' : '(applause)',
  type,
  start,
  end,
  speaker_id,
});

type Row = [speaker: string, text: string, start: number, end: number];

describe('buildSegments', () => {
  const cases: { name: string; items: TimedItem[]; expected: Row[] }[] = [
    { name: 'an empty list', items: [], expected: [] },
    {
      name: 'no valid id anywhere (missing, null, empty, "null"): one segment of speaker_0',
      items: [word('a', 0, 1), word('b', 1, 2, null), word('c', 2, 3, ''), word('d', 3, 4, 'null')],
      expected: [['Speaker 1', 'a b c d', 0, 4]],
    },
    {
      name: 'items before the first valid id are unknown_0; later gaps keep the last id',
      items: [
        word('a', 0, 1),
        word('b', 1, 2, 'speaker_1'),
        word('c', 2, 3, 'null'),
        word('d', 3, 4),
      ],
      expected: [
        ['Speaker 1', 'a', 0, 1],
        ['Speaker 2', 'b c d', 1, 4],
      ],
    },
    {
      name: 'a speaker change at a non-word item closes the segment and moves the start there',
      items: [
        word('a', 0, 1, 'speaker_0'),
        other('audio_event', 1.2, 1.5, 'speaker_1'),
        word('b', 1.6, 2, 'speaker_1'),
      ],
      expected: [
        ['Speaker 1', 'a', 0, 1],
        ['Speaker 2', 'b', 1.2, 2],
      ],
    },
    {
      name: 'a run without words makes no segment; the same label can then follow itself',
      items: [
        word('a', 0, 1, 'speaker_0'),
        other('spacing', 1, 1.1, 'speaker_1'),
        other('audio_event', 1.1, 1.4, 'speaker_1'),
        word('b', 1.5, 2, 'speaker_0'),
      ],
      expected: [
        ['Speaker 1', 'a', 0, 1],
        ['Speaker 1', 'b', 1.5, 2],
      ],
    },
    {
      name: 'non-word items after the last word lengthen the segment',
      items: [
        word('a', 0, 1, 'speaker_0'),
        other('spacing', 1, 1.2, 'speaker_0'),
        other('audio_event', 1.2, 3, 'speaker_0'),
      ],
      expected: [['Speaker 1', 'a', 0, 3]],
    },
    {
      name: 'the segment end is the last item before the change, whatever its type',
      items: [
        word('a', 0, 1, 'speaker_0'),
        other('spacing', 1, 1.3, 'speaker_0'),
        word('b', 1.4, 2, 'speaker_1'),
      ],
      expected: [
        ['Speaker 1', 'a', 0, 1.3],
        ['Speaker 2', 'b', 1.4, 2],
      ],
    },
    {
      name: 'a leading non-word item sets the start; words join with exactly one space',
      items: [
        other('spacing', 0, 0.2, 'speaker_0'),
        word('Hello', 0.2, 0.6, 'speaker_0'),
        other('spacing', 0.6, 0.7, 'speaker_0'),
        other('audio_event', 0.7, 0.9, 'speaker_0'),
        word('world.', 0.9, 1.4, 'speaker_0'),
        other('spacing', 1.4, 1.5, 'speaker_0'),
      ],
      expected: [['Speaker 1', 'Hello world.', 0, 1.5]],
    },
    {
      name: 'ids in other forms are labelled as they are, switching back and forth',
      items: [word('a', 0, 1, 'guest'), word('b', 1, 2, '7'), word('c', 2, 3, 'guest')],
      expected: [
        ['guest', 'a', 0, 1],
        ['Speaker 8', 'b', 1, 2],
        ['guest', 'c', 2, 3],
      ],
    },
  ];

  test.each(cases)('$name', ({ items, expected }) => {
    const segments = buildSegments(items);
    expect(segments.map((s) => [s.speaker, s.text, s.startTime, s.endTime])).toEqual(expected);
  });

  test('every segment gets its own random UUID', () => {
    const segments = buildSegments([word('a', 0, 1, 'speaker_0'), word('b', 1, 2, 'speaker_1')]);
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    expect(segments.map((s) => uuid.test(s.id))).toEqual([true, true]);
    expect(segments[0].id).not.toBe(segments[1].id);
  });
});

describe('formatSpeakerLabel', () => {
  test.each([
    ['speaker_0', 'Speaker 1'],
    ['speaker_12', 'Speaker 13'],
    ['speaker_01', 'Speaker 2'],
    ['unknown_0', 'Speaker 1'],
    ['7', 'Speaker 8'],
    ['007', 'Speaker 8'],
    ['speaker_99999999999999999999', 'Speaker 100000000000000000000'],
    ['Speaker_1', 'Speaker_1'],
    ['SPEAKER_1', 'SPEAKER_1'],
    ['speaker_1a', 'speaker_1a'],
    [' speaker_1', ' speaker_1'],
    ['speaker_', 'speaker_'],
    ['speaker_-1', 'speaker_-1'],
    ['1.5', '1.5'],
    ['guest', 'guest'],
    ['', ''],
  ])('%j → %j', (id, label) => {
    expect(formatSpeakerLabel(id)).toBe(label);
  });
});
