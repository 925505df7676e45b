// One audio file per stored recording, below the application's data folder. Loaded on first use,
// and only inside the host.
import { isDesktopMode } from '../host/is-desktop-mode';

/** The folder below the data folder that holds the audio; stored paths always use "/". */
export const RECORDINGS_DIR = 'recordings';

export const AUDIO_DESKTOP_ONLY_MESSAGE = 'Audio storage is only available in desktop mode';

export interface SavedAudio {
  /** "recordings/<id>.webm", as the recordings row stores it. */
  relativePath: string;
  /** The number of bytes written. */
  fileSize: number;
}

function loadBindings() {
  return Promise.all([import('../host/fs'), import('../host/path')]);
}

/** Writes the audio's bytes, unchanged whatever their format, as `recordings/<id>.webm`. */
export async function saveAudioBlob(id: string, audio: Blob): Promise<SavedAudio> {
  if (!isDesktopMode()) {
    throw new Error(AUDIO_DESKTOP_ONLY_MESSAGE);
  }
  const [fs, path] = await loadBindings();
  const folder = await path.join(await path.appDataDir(), RECORDINGS_DIR);
  if (!(await fs.exists(folder))) {
    await fs.mkdir(folder, { recursive: true });
  }
  const fileName = `${id}.webm`;
  const filePath = await path.join(folder, fileName);
  const bytes = await audio.arrayBuffer();
  await fs.writeFile(filePath, bytes);
  return { relativePath: `${RECORDINGS_DIR}/${fileName}`, fileSize: bytes.byteLength };
}

/** Deletes a stored audio file, given its path as stored; a file already gone is no error. */
export async function deleteAudioFile(relativePath: string): Promise<void> {
  if (!isDesktopMode()) {
    return;
  }
  const [fs, path] = await loadBindings();
  const filePath = await path.join(await path.appDataDir(), relativePath);
  if (await fs.exists(filePath)) {
    await fs.remove(filePath);
  }
}
