import { formatTimestamp } from '../format/time';
import { isDesktopMode } from '../host/is-desktop-mode';
import type { Transcription } from '../transcription/types';

export const EXPORT_FAILED_LOG = 'Export failed:';
/** The message box's first words when an export fails; the reason follows where there is one. */
export const EXPORT_FAILED_TEXT = 'The transcript could not be exported';

/** What the message box says of a failed export: the host's reason, which names path and cause. */
export function exportFailedMessage(error: unknown): string {
  return error instanceof Error && error.message
    ? `${EXPORT_FAILED_TEXT}: ${error.message}`
    : `${EXPORT_FAILED_TEXT}.`;
}

/**
 * The exported transcript: one paragraph per segment (its start time as minutes and seconds in
 * square brackets, the speaker, a colon and the text), separated by exactly one blank line,
 * nothing after the last; empty without segments.
 */
export function transcriptText(transcription: Transcription): string {
  return transcription.segments
    .map((segment) => `[${formatTimestamp(segment.startTime)}] ${segment.speaker}: ${segment.text}`)
    .join('\n\n');
}

/** Named after the transcript's id, not the recording's. */
export function exportFileName(transcription: Transcription): string {
  return `transcription-${transcription.id}.txt`;
}

/** Puts the exported text on the clipboard; neither success nor a refusal is shown. */
export async function copyTranscript(transcription: Transcription): Promise<void> {
  try {
    await navigator.clipboard.writeText(transcriptText(transcription));
  } catch {
    // A refused clipboard leaves the screen as it was, by design.
  }
}

/**
 * Inside the host: the native save dialog, then the host writes the file (UTF-8, no byte-order
 * mark); a cancelled dialog ends silently. Any failure (a folder that cannot be written, a module
 * that does not load) is logged and said in the message box with its reason: the dialog has
 * closed, and without it the user would take the file for written. In a plain browser: a
 * download of the same text.
 */
export async function exportTranscript(transcription: Transcription): Promise<void> {
  const text = transcriptText(transcription);
  const fileName = exportFileName(transcription);
  if (!isDesktopMode()) {
    downloadText(text, fileName);
    return;
  }
  try {
    const { save } = await import('../host/dialog');
    const { writeTextFile } = await import('../host/fs');
    const path = await save({
      defaultPath: fileName,
      filters: [{ name: 'Text Files', extensions: ['txt'] }],
    });
    if (path === null) return;
    await writeTextFile(path, text);
  } catch (error) {
    console.error(EXPORT_FAILED_LOG, error);
    alert(exportFailedMessage(error));
  }
}

function downloadText(text: string, fileName: string): void {
  // A Blob encodes the text as UTF-8 and adds no byte-order mark.
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(url);
}
