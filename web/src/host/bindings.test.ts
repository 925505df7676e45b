import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { invoke, NOT_IN_HOST_MESSAGE } from './core';
import { save } from './dialog';
import * as fs from './fs';
import { appDataDir, join } from './path';
import { Database } from './sql';

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  host.uninstall();
});

describe('JSON requests', () => {
  it.each([
    ['path.resolve_directory', () => appDataDir(), { directory: 14 }],
    [
      'path.join',
      () => join('/data', 'recordings/', 'a.webm'),
      { paths: ['/data', 'recordings/', 'a.webm'] },
    ],
    ['fs.exists', () => fs.exists('/data/recordings'), { path: '/data/recordings' }],
    [
      'fs.mkdir',
      () => fs.mkdir('/data/recordings', { recursive: true }),
      { path: '/data/recordings', options: { recursive: true } },
    ],
    ['fs.remove', () => fs.remove('/data/a.webm'), { path: '/data/a.webm' }],
    [
      'fs.exists',
      () => fs.exists(new URL('file:///data/a%20b.webm')),
      { path: 'file:///data/a%20b.webm' },
    ],
    [
      'dialog.save',
      () =>
        save({
          defaultPath: 'transcription-1.txt',
          filters: [{ name: 'Text Files', extensions: ['txt'] }],
        }),
      {
        options: {
          defaultPath: 'transcription-1.txt',
          filters: [{ name: 'Text Files', extensions: ['txt'] }],
        },
      },
    ],
  ])('%s sends exactly its arguments', async (command, call, args) => {
    await call();
    expect(host.requests).toEqual([{ command, args }]);
  });

  it('rejects with the host error text', async () => {
    host.on('fs.remove', () => {
      throw new Error('failed to get metadata of path: /data/gone.webm');
    });
    await expect(fs.remove('/data/gone.webm')).rejects.toThrow(
      new Error('failed to get metadata of path: /data/gone.webm'),
    );
  });

  it('rejects without a bridge object, sending nothing', async () => {
    host.uninstall();
    await expect(invoke('fs.exists', { path: '/x' })).rejects.toThrow(
      new Error(NOT_IN_HOST_MESSAGE),
    );
    expect(host.requests).toEqual([]);
  });

  it('freezes the save-dialog options it is given', async () => {
    const options = { defaultPath: 'transcription-7.txt' };
    host.on('dialog.save', () => '/home/user/Documents/t.txt');
    await expect(save(options)).resolves.toBe('/home/user/Documents/t.txt');
    expect(Object.isFrozen(options)).toBe(true);
  });
});

describe('file writes', () => {
  it('sends exactly the bytes of a view, the path percent-encoded and options as JSON', async () => {
    const buffer = new Uint8Array([9, 1, 2, 3, 9]);
    await fs.writeFile('/data/récordings/a b.webm', buffer.subarray(1, 4), { create: true });
    expect(host.requests).toEqual([
      {
        command: 'fs.write_file',
        body: new Uint8Array([1, 2, 3]),
        headers: {
          'X-Tolmi-Path': '%2Fdata%2Fr%C3%A9cordings%2Fa%20b.webm',
          'X-Tolmi-Options': '{"create":true}',
        },
      },
    ]);
  });

  it('writes text as UTF-8 without a byte-order mark and sends no options when none are given', async () => {
    await fs.writeTextFile('/tmp/t.txt', '[00:01] Speaker 1: Grüße\n\n[00:02] Speaker 2: ok');
    const [request] = host.requests;
    expect(request.command).toBe('fs.write_text_file');
    expect(request.headers).toEqual({ 'X-Tolmi-Path': '%2Ftmp%2Ft.txt' });
    expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(request.body)).toBe(
      '[00:01] Speaker 1: Grüße\n\n[00:02] Speaker 2: ok',
    );
    expect(request.body?.[0]).toBe(0x5b);
  });

  it.each([
    ['exists', () => fs.exists(new URL('https://example.test/a'))],
    ['mkdir', () => fs.mkdir(new URL('http://example.test/dir'), { recursive: true })],
    ['remove', () => fs.remove(new URL('blob:http://example.test/1'))],
    ['writeFile', () => fs.writeFile(new URL('https://example.test/a'), new Uint8Array([1]))],
    ['writeTextFile', () => fs.writeTextFile(new URL('data:text/plain,a'), 'a')],
  ])('%s refuses a URL that is not a file URL before sending anything', async (_name, call) => {
    await expect(call()).rejects.toThrow(new Error(fs.NOT_A_FILE_URL_MESSAGE));
    expect(host.requests).toEqual([]);
  });
});

describe('SQL handle', () => {
  it('names the database by the string sql.load answered, with empty values by default', async () => {
    host.on('sql.load', () => 'sqlite:tolmi.db?pool=2');
    host.on('sql.execute', () => [3, 17]);
    host.on('sql.select', () => [{ id: 'a' }]);
    const db = await Database.load('sqlite:tolmi.db');
    expect(db.path).toBe('sqlite:tolmi.db?pool=2');
    await expect(db.execute('DELETE FROM recordings')).resolves.toEqual({
      rowsAffected: 3,
      lastInsertId: 17,
    });
    await expect(db.select('SELECT * FROM recordings WHERE id = $1', ['a'])).resolves.toEqual([
      { id: 'a' },
    ]);
    expect(host.requests.map((request) => request.args)).toEqual([
      { db: 'sqlite:tolmi.db' },
      { db: 'sqlite:tolmi.db?pool=2', query: 'DELETE FROM recordings', values: [] },
      {
        db: 'sqlite:tolmi.db?pool=2',
        query: 'SELECT * FROM recordings WHERE id = $1',
        values: ['a'],
      },
    ]);
  });
});
