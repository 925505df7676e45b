import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { recordingRow, selectFrom, STORED_RECORDING, TRANSCRIPT } from '../../test/library-rows';

type DatabaseModule = typeof import('./database');

let host: FakeHost;

// The module holds its handle for the life of the page: every test starts a fresh page.
async function freshModule(): Promise<DatabaseModule> {
  vi.resetModules();
  return import('./database');
}

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  host.uninstall();
});

function queries(): string[] {
  return host.requests.map((request) => String(request.args?.query ?? request.command));
}

describe('SCHEMA_SQL', () => {
  const columns: Record<string, [string, string][]> = {
    recordings: [
      ['id', 'TEXT PRIMARY KEY'],
      ['name', 'TEXT NOT NULL'],
      ['created_at', "TEXT NOT NULL DEFAULT (datetime('now'))"],
      ['duration', 'INTEGER NOT NULL DEFAULT 0'],
      ['status', "TEXT NOT NULL DEFAULT 'recording'"],
      ['source', "TEXT NOT NULL DEFAULT 'microphone'"],
      ['language', "TEXT NOT NULL DEFAULT 'en'"],
      ['audio_path', 'TEXT'],
      ['file_size', 'INTEGER DEFAULT 0'],
      ['error_message', 'TEXT'],
    ],
    transcriptions: [
      ['id', 'TEXT PRIMARY KEY'],
      ['recording_id', 'TEXT NOT NULL UNIQUE REFERENCES recordings(id) ON DELETE CASCADE'],
      ['full_text', 'TEXT NOT NULL'],
      ['language', 'TEXT NOT NULL'],
      ['duration', 'REAL NOT NULL DEFAULT 0'],
      ['created_at', "TEXT NOT NULL DEFAULT (datetime('now'))"],
    ],
    segments: [
      ['id', 'TEXT PRIMARY KEY'],
      ['transcription_id', 'TEXT NOT NULL REFERENCES transcriptions(id) ON DELETE CASCADE'],
      ['speaker', 'TEXT NOT NULL'],
      ['text', 'TEXT NOT NULL'],
      ['start_time', 'REAL NOT NULL'],
      ['end_time', 'REAL NOT NULL'],
      ['sort_order', 'INTEGER NOT NULL DEFAULT 0'],
    ],
  };
  const definitionColumn: Record<string, number> = {
    recordings: 17,
    transcriptions: 17,
    segments: 21,
  };

  function tableText(table: string): string {
    const lines = columns[table].map(([name, definition], index, all) => {
      const comma = index < all.length - 1 ? ',' : '';
      return `  ${name}`.padEnd(definitionColumn[table] - 1) + definition + comma;
    });
    return [`CREATE TABLE IF NOT EXISTS ${table} (`, ...lines, ');'].join('\n');
  }

  it('is the three tables, each followed by a blank line, then the three index lines', async () => {
    const { SCHEMA_SQL } = await freshModule();
    expect(SCHEMA_SQL).toBe(
      '\n' +
        [tableText('recordings'), tableText('transcriptions'), tableText('segments')].join('\n\n') +
        '\n\n' +
        'CREATE INDEX IF NOT EXISTS idx_segments_transcription ON segments(transcription_id, sort_order);\n' +
        'CREATE INDEX IF NOT EXISTS idx_transcriptions_recording ON transcriptions(recording_id);\n' +
        'CREATE INDEX IF NOT EXISTS idx_recordings_created ON recordings(created_at DESC);\n',
    );
  });

  it('starts each definition at the 17th character, or the 21st in segments', async () => {
    const { SCHEMA_SQL } = await freshModule();
    const columnLines = SCHEMA_SQL.split('\n').filter((line) => line.startsWith('  '));
    expect(columnLines).toHaveLength(23);
    for (const line of columnLines) {
      const start = line.search(/(TEXT|INTEGER|REAL)/);
      expect([16, 20]).toContain(start);
    }
    expect(SCHEMA_SQL).toContain('\n  transcription_id  TEXT NOT NULL REFERENCES');
    expect(SCHEMA_SQL).toContain('\n  error_message TEXT\n);');
  });
});

describe('statements', () => {
  it('are the literal texts, the INSERTs on two lines', async () => {
    const { STATEMENTS } = await freshModule();
    expect(STATEMENTS).toEqual({
      saveRecording:
        'INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size)\n     VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
      getRecordings: 'SELECT * FROM recordings ORDER BY created_at DESC',
      getRecording: 'SELECT * FROM recordings WHERE id = $1',
      deleteRecording: 'DELETE FROM recordings WHERE id = $1',
      saveTranscription:
        'INSERT OR REPLACE INTO transcriptions (id, recording_id, full_text, language, duration, created_at)\n     VALUES ($1, $2, $3, $4, $5, $6)',
      saveSegment:
        'INSERT OR REPLACE INTO segments (id, transcription_id, speaker, text, start_time, end_time, sort_order)\n       VALUES ($1, $2, $3, $4, $5, $6, $7)',
      saveFailedRecording:
        'INSERT OR REPLACE INTO recordings (id, name, duration, status, source, language, audio_path, file_size, error_message)\n     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
      getAllTranscriptions: 'SELECT * FROM transcriptions ORDER BY created_at DESC',
      getTranscription: 'SELECT * FROM transcriptions WHERE recording_id = $1',
      getSegments: 'SELECT * FROM segments WHERE transcription_id = $1 ORDER BY sort_order',
    });
  });
});

describe('opening the database', () => {
  it('loads "sqlite:tolmi.db" once, runs the six schema statements in order, then the operation', async () => {
    const db = await freshModule();
    host.on('sql.load', () => 'sqlite:tolmi.db');
    await db.getRecordings();
    await db.getRecording('r1');
    const schema = db.SCHEMA_SQL.split(';')
      .map((piece) => piece.trim())
      .filter(Boolean);
    expect(schema).toHaveLength(6);
    expect(host.requests).toEqual([
      { command: 'sql.load', args: { db: 'sqlite:tolmi.db' } },
      ...schema.map((query) => ({
        command: 'sql.execute',
        args: { db: 'sqlite:tolmi.db', query, values: [] },
      })),
      {
        command: 'sql.select',
        args: { db: 'sqlite:tolmi.db', query: db.STATEMENTS.getRecordings, values: [] },
      },
      {
        command: 'sql.select',
        args: { db: 'sqlite:tolmi.db', query: db.STATEMENTS.getRecording, values: ['r1'] },
      },
    ]);
  });

  it('names the database by the string sql.load answered', async () => {
    const db = await freshModule();
    host.on('sql.load', () => 'sqlite:tolmi.db#answered');
    await db.deleteRecording('r1');
    expect(new Set(host.requests.slice(1).map((request) => request.args?.db))).toEqual(
      new Set(['sqlite:tolmi.db#answered']),
    );
  });

  it('refuses outside the host without sending anything', async () => {
    host.uninstall();
    const db = await freshModule();
    await expect(db.getRecordings()).rejects.toThrow(
      new Error('The database is only available in desktop mode'),
    );
  });

  it('opens twice when two calls race at page start, each running the schema before its own statement', async () => {
    const db = await freshModule();
    await Promise.all([db.getRecordings(), db.getAllTranscriptions()]);
    const commands = host.commands();
    expect(commands.filter((command) => command === 'sql.load')).toHaveLength(2);
    expect(commands.filter((command) => command === 'sql.execute')).toHaveLength(12);
    const lastSchema = commands.lastIndexOf('sql.execute');
    expect(commands.indexOf('sql.select')).toBeGreaterThan(lastSchema);
  });

  it('makes a call that finds the handle while the schema still runs wait for it', async () => {
    const db = await freshModule();
    let releaseSchema: () => void = () => undefined;
    const schemaHeld = new Promise<void>((resolve) => {
      releaseSchema = resolve;
    });
    host.on('sql.execute', async () => {
      await schemaHeld;
      return [0, 0];
    });
    const opener = db.getRecordings();
    await vi.waitFor(() => expect(host.commands()).toContain('sql.execute'));
    const latecomer = db.getRecording('r1');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.commands()).not.toContain('sql.select');
    releaseSchema();
    await Promise.all([opener, latecomer]);
    expect(host.commands()).toEqual([
      'sql.load',
      ...Array(6).fill('sql.execute'),
      'sql.select',
      'sql.select',
    ]);
  });

  it('tries sql.load again after a failed open', async () => {
    const db = await freshModule();
    host.on('sql.load', () => {
      throw new Error('invalid connection string: sqlite:tolmi.db');
    });
    await expect(db.getRecordings()).rejects.toThrow('invalid connection string: sqlite:tolmi.db');
    host.on('sql.load', ({ args }) => args?.db);
    await db.getRecordings();
    expect(host.commands().filter((command) => command === 'sql.load')).toHaveLength(2);
  });

  it('fails only the opening call when a schema statement fails, and does not run the schema again', async () => {
    const db = await freshModule();
    host.on('sql.execute', ({ args }) => {
      if (String(args?.query).startsWith('CREATE INDEX IF NOT EXISTS idx_recordings_created')) {
        throw new Error('database returned an error: (code: 1) near "DESC": syntax error');
      }
      return [0, 0];
    });
    await expect(db.getRecordings()).rejects.toThrow(
      'database returned an error: (code: 1) near "DESC": syntax error',
    );
    await db.getRecordings();
    expect(host.commands()).toEqual(['sql.load', ...Array(6).fill('sql.execute'), 'sql.select']);
  });
});

describe('operations', () => {
  const REASON = 'Transcription failed: 401 - {"detail":"Invalid API key"}';
  it.each([
    {
      name: 'sends its values in order, null path and 0 size when absent',
      row: {
        id: 'r1',
        name: 'Recording 5:26:36 PM',
        duration: 72,
        status: 'completed',
        source: 'upload',
        language: 'en',
      },
      statement: 'saveRecording',
      values: ['r1', 'Recording 5:26:36 PM', 72, 'completed', 'upload', 'en', null, 0],
    },
    {
      name: 'stores the reason of a failed recording in error_message',
      row: {
        id: 'r1',
        name: 'Recording 5:26:36 PM',
        duration: 3,
        status: 'error',
        source: 'microphone',
        language: '',
        audioPath: 'recordings/r1.webm',
        fileSize: 5,
        errorMessage: REASON,
      },
      statement: 'saveFailedRecording',
      values: [
        'r1',
        'Recording 5:26:36 PM',
        3,
        'error',
        'microphone',
        '',
        'recordings/r1.webm',
        5,
        REASON,
      ],
    },
  ] as const)('saveRecording $name', async ({ row, statement, values }) => {
    const db = await freshModule();
    await db.saveRecording(row);
    expect(
      host.requests.slice(7).map((request) => [request.args?.query, request.args?.values]),
    ).toEqual([[db.STATEMENTS[statement], values]]);
  });

  it('saveTranscription writes the transcript row, then one row per segment with its index', async () => {
    const db = await freshModule();
    await db.saveTranscription('r1', {
      id: 't1',
      text: 'a b',
      language: 'de',
      duration: 72.54,
      createdAt: '2026-12-16T17:26:36.512Z',
      segments: [
        { id: 's1', speaker: 'Speaker 1', text: 'a', startTime: 0, endTime: 1.5 },
        { id: 's2', speaker: 'Speaker 2', text: 'b', startTime: 1.5, endTime: 72.54 },
      ],
    });
    expect(
      host.requests.slice(7).map((request) => [request.args?.query, request.args?.values]),
    ).toEqual([
      [
        db.STATEMENTS.saveTranscription,
        ['t1', 'r1', 'a b', 'de', 72.54, '2026-12-16T17:26:36.512Z'],
      ],
      [db.STATEMENTS.saveSegment, ['s1', 't1', 'Speaker 1', 'a', 0, 1.5, 0]],
      [db.STATEMENTS.saveSegment, ['s2', 't1', 'Speaker 2', 'b', 1.5, 72.54, 1]],
    ]);
  });

  it('reads rows as records, created_at as UTC whatever the time zone, audioUrl only when set, a missing name or date as empty', async () => {
    const db = await freshModule();
    const failed = {
      id: 'r0',
      name: 'Recording 9:00:00 AM',
      created_at: '2026-01-01 00:00:00',
      duration: 5,
      status: 'error',
      source: 'microphone',
      language: '',
      audio_path: null,
      file_size: 0,
      error_message: 'Transcription failed',
    };
    // A row that another version or tool left without a name or a date reads them as empty.
    const unnamed = recordingRow({ id: 'r9', name: null, created_at: null, audio_path: null });
    host.on('sql.select', selectFrom([recordingRow(), failed, unnamed]));
    const list = await db.getRecordings();
    expect(list).toEqual([
      STORED_RECORDING,
      {
        id: 'r0',
        name: 'Recording 9:00:00 AM',
        date: '2026-01-01T00:00:00.000Z',
        duration: 5,
        status: 'error',
        source: 'microphone',
        language: '',
        errorMessage: 'Transcription failed',
      },
      {
        id: 'r9',
        name: '',
        date: '',
        duration: 72,
        status: 'completed',
        source: 'upload',
        language: 'en',
      },
    ]);
    expect('audioUrl' in list[1]).toBe(false);
    expect('errorMessage' in list[0]).toBe(false);
    await expect(db.getRecording('missing')).resolves.toBeNull();
  });

  it("getTranscription reads a recording's transcript, then its segments in order", async () => {
    const db = await freshModule();
    host.on('sql.select', selectFrom([recordingRow()], [TRANSCRIPT]));
    await expect(db.getTranscription('r1')).resolves.toEqual(TRANSCRIPT);
    await expect(db.getTranscription('r0')).resolves.toBeNull();
    expect(
      host.requests.slice(7).map((request) => [request.args?.query, request.args?.values]),
    ).toEqual([
      [db.STATEMENTS.getTranscription, ['r1']],
      [db.STATEMENTS.getSegments, ['t1']],
      [db.STATEMENTS.getTranscription, ['r0']],
    ]);
  });

  it('getAllTranscriptions reads each transcript, newest first, then its segments, one select each', async () => {
    const db = await freshModule();
    const older = {
      ...TRANSCRIPT,
      id: 't0',
      recordingId: 'r0',
      text: '',
      segments: [],
      duration: 0.5,
      createdAt: '2026-12-15T10:00:00.000Z',
    };
    host.on('sql.select', selectFrom([], [TRANSCRIPT, older]));
    await expect(db.getAllTranscriptions()).resolves.toEqual([TRANSCRIPT, older]);
    expect(queries().slice(7)).toEqual([
      db.STATEMENTS.getAllTranscriptions,
      db.STATEMENTS.getSegments,
      db.STATEMENTS.getSegments,
    ]);
    expect(host.requests.slice(8).map((request) => request.args?.values)).toEqual([['t1'], ['t0']]);
  });

  it('getAllTranscriptions keeps a bounded number of segment reads in flight, each landing at its own transcript', async () => {
    const db = await freshModule();
    const ids = Array.from({ length: db.SEGMENT_READS_AT_ONCE + 15 }, (_, index) => `t${index}`);
    let inFlight = 0;
    let most = 0;
    host.on('sql.select', async ({ args }) => {
      if (args?.query === db.STATEMENTS.getAllTranscriptions) {
        return ids.map((id) => ({
          id,
          recording_id: `r-${id}`,
          full_text: id,
          language: 'en',
          duration: 1,
          created_at: '2026-12-16T10:00:00.000Z',
        }));
      }
      const id = String((args?.values as string[])[0]);
      inFlight++;
      most = Math.max(most, inFlight);
      // Later transcripts answer sooner, so replies come back out of order.
      await new Promise((resolve) => setTimeout(resolve, (ids.length - Number(id.slice(1))) % 40));
      inFlight--;
      return [
        { id: `s-${id}`, transcription_id: id, speaker: 'A', text: id, start_time: 0, end_time: 1 },
      ];
    });
    const list = await db.getAllTranscriptions();
    expect(list.map((transcription) => transcription.id)).toEqual(ids);
    expect(list.map((transcription) => transcription.segments[0].text)).toEqual(ids);
    expect(most).toBe(db.SEGMENT_READS_AT_ONCE);
  });

  it('getAllTranscriptions fails with the failed select and starts no more reads', async () => {
    const db = await freshModule();
    const total = db.SEGMENT_READS_AT_ONCE + 30;
    host.on('sql.select', ({ args }) => {
      if (args?.query === db.STATEMENTS.getAllTranscriptions) {
        return Array.from({ length: total }, (_, index) => ({ id: `t${index}` }));
      }
      if ((args?.values as string[])[0] === 't3') throw new Error('disk I/O error');
      return [];
    });
    await expect(db.getAllTranscriptions()).rejects.toThrow('disk I/O error');
    const segmentReads = host.requests.filter(
      (request) => request.args?.query === db.STATEMENTS.getSegments,
    );
    expect(segmentReads.length).toBeLessThan(total);
  });

  describe('getAllTranscriptions given up', () => {
    const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
    const until = async (condition: () => boolean) => {
      while (!condition()) await tick();
    };

    // A host whose segment reads answer only when the test says so.
    function holdingHost(db: DatabaseModule, total: number) {
      const ids = Array.from({ length: total }, (_, index) => `t${index}`);
      const waiting: (() => void)[] = [];
      host.on('sql.select', ({ args }) => {
        if (args?.query === db.STATEMENTS.getAllTranscriptions) {
          return ids.map((id) => ({ id, recording_id: `r-${id}`, full_text: id, language: 'en' }));
        }
        if (args?.query === db.STATEMENTS.getTranscription) {
          const id = String((args.values as string[])[0]).slice(2);
          return [{ id, recording_id: `r-${id}`, full_text: id, language: 'en' }];
        }
        const id = String((args?.values as string[])[0]);
        return new Promise((resolve) => {
          waiting.push(() => resolve([{ id: `s-${id}`, text: id, start_time: 0, end_time: 1 }]));
        });
      });
      const sentFor = (query: string) =>
        host.requests
          .filter((request) => request.args?.query === query)
          .map((request) => String((request.args?.values as string[])[0]));
      const sent = () => sentFor(db.STATEMENTS.getSegments);
      return {
        ids,
        sent,
        /** Waits until the `count`th load has its list and has started its segment reads. */
        listed: async (count: number) => {
          await until(() => sentFor(db.STATEMENTS.getAllTranscriptions).length === count);
          await tick();
        },
        /** Answers every read, and those sent on the answers, until none is left waiting. */
        answerAll: async () => {
          while (waiting.length > 0) {
            for (const answer of waiting.splice(0)) answer();
            await tick();
          }
        },
      };
    }

    it.each([
      { when: 'before the list of transcripts answers', inFlight: false },
      { when: 'with its first reads in flight', inFlight: true },
    ])('rejects at once when left $when and sends no read after', async ({ inFlight }) => {
      const db = await freshModule();
      const { sent, answerAll } = holdingHost(db, db.SEGMENT_READS_AT_ONCE + 40);
      const expected = inFlight ? db.SEGMENT_READS_AT_ONCE : 0;
      const visit = new AbortController();
      const outcome = db.getAllTranscriptions(visit.signal).catch((error: unknown) => error);
      if (inFlight) await until(() => sent().length === expected);
      visit.abort();
      expect(await outcome).toMatchObject({ name: 'AbortError' });
      await answerAll();
      expect(sent()).toHaveLength(expected);
    });

    it('lets the next load take over the reads in flight, each sent once', async () => {
      const db = await freshModule();
      const { ids, sent, listed, answerAll } = holdingHost(db, db.SEGMENT_READS_AT_ONCE + 40);
      const left = new AbortController();
      const first = db.getAllTranscriptions(left.signal).catch(() => 'left');
      await until(() => sent().length === db.SEGMENT_READS_AT_ONCE);
      left.abort();
      const next = db.getAllTranscriptions(new AbortController().signal);
      await listed(2);
      await answerAll();
      expect(await first).toBe('left');
      expect((await next).map((transcription) => transcription.segments[0].text)).toEqual(ids);
      expect(sent()).toEqual(ids);
    });

    it("gives the recording screen's read of one transcript the segment read in flight", async () => {
      const db = await freshModule();
      const { ids, sent, answerAll } = holdingHost(db, 3);
      const list = db.getAllTranscriptions();
      await until(() => sent().length === ids.length);
      const one = db.getTranscription('r-t1');
      await tick();
      await answerAll();
      expect((await one)?.segments.map((segment) => segment.text)).toEqual(['t1']);
      expect((await list).map((transcription) => transcription.segments[0].text)).toEqual(ids);
      expect(sent()).toEqual(ids);
    });

    it('sends the reads again for a load that begins after a write', async () => {
      const db = await freshModule();
      const { ids, sent, listed, answerAll } = holdingHost(db, 3);
      const left = new AbortController();
      const first = db.getAllTranscriptions(left.signal).catch(() => 'left');
      await until(() => sent().length === ids.length);
      left.abort();
      await db.deleteRecording('r-t9');
      const next = db.getAllTranscriptions();
      await listed(2);
      await answerAll();
      expect(await first).toBe('left');
      expect((await next).map((transcription) => transcription.id)).toEqual(ids);
      expect(sent()).toEqual([...ids, ...ids]);
    });
  });
});
