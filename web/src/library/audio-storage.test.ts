import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fake-host';
import { deleteAudioFile, saveAudioBlob } from './audio-storage';

let host: FakeHost | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
});

describe('outside the host', () => {
  it('refuses to store audio and deletes nothing, sending no request', async () => {
    await expect(saveAudioBlob('r1', new Blob(['x']))).rejects.toThrow(
      new Error('Audio storage is only available in desktop mode'),
    );
    await expect(deleteAudioFile('recordings/r1.webm')).resolves.toBeUndefined();
  });
});

describe('inside the host', () => {
  it('rejects with the host error text and writes nothing when the folder cannot be made', async () => {
    host = installFakeHost({
      'fs.mkdir': () => {
        throw new Error('failed to create directory /data/recordings: Permission denied');
      },
    });
    await expect(saveAudioBlob('r1', new Blob(['x']))).rejects.toThrow(
      'failed to create directory /data/recordings: Permission denied',
    );
    expect(host.commands()).not.toContain('fs.write_file');
  });

  it('counts the bytes written, not the characters of the audio', async () => {
    host = installFakeHost();
    const audio = new Blob(['ü€'], { type: 'audio/mpeg' });
    await expect(saveAudioBlob('r1', audio)).resolves.toEqual({
      relativePath: 'recordings/r1.webm',
      fileSize: 5,
    });
  });
});
