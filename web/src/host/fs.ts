import { invoke, invokeBytes } from './core';

/** A path as text, or a file URL that the host turns into one. */
export type FilePath = string | URL;

export interface MkdirOptions {
  recursive?: boolean;
}

export interface WriteFileOptions {
  append?: boolean;
  create?: boolean;
}

export const NOT_A_FILE_URL_MESSAGE = 'URL must be a file URL';

// Refused here, before anything is sent: the host only understands plain paths and file URLs.
function pathText(path: FilePath): string {
  if (path instanceof URL) {
    if (path.protocol !== 'file:') {
      throw new Error(NOT_A_FILE_URL_MESSAGE);
    }
    return path.toString();
  }
  return path;
}

function withOptions(path: FilePath, options: object | undefined): Record<string, unknown> {
  const args: Record<string, unknown> = { path: pathText(path) };
  if (options !== undefined) {
    args.options = options;
  }
  return args;
}

async function writeBytes(
  command: 'fs.write_file' | 'fs.write_text_file',
  path: FilePath,
  bytes: Uint8Array | ArrayBuffer,
  options: WriteFileOptions | undefined,
): Promise<void> {
  const headers: Record<string, string> = { 'X-Tolmi-Path': encodeURIComponent(pathText(path)) };
  if (options !== undefined) {
    headers['X-Tolmi-Options'] = JSON.stringify(options);
  }
  await invokeBytes(command, exactBuffer(bytes), headers);
}

// The body must be exactly the bytes: a view may sit inside a larger (or shared) buffer.
function exactBuffer(bytes: Uint8Array | ArrayBuffer): ArrayBuffer {
  if (!ArrayBuffer.isView(bytes)) {
    return bytes;
  }
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return whole && bytes.buffer instanceof ArrayBuffer ? bytes.buffer : bytes.slice().buffer;
}

export async function exists(path: FilePath, options?: object): Promise<boolean> {
  return invoke<boolean>('fs.exists', withOptions(path, options));
}

export async function mkdir(path: FilePath, options?: MkdirOptions): Promise<void> {
  await invoke('fs.mkdir', withOptions(path, options));
}

export async function remove(path: FilePath, options?: object): Promise<void> {
  await invoke('fs.remove', withOptions(path, options));
}

/** Creates the file, or empties an existing one, and writes all the bytes. */
export async function writeFile(
  path: FilePath,
  data: Uint8Array | ArrayBuffer,
  options?: WriteFileOptions,
): Promise<void> {
  await writeBytes('fs.write_file', path, data, options);
}

/** Writes the text as UTF-8 without a byte-order mark, line breaks as they are. */
export async function writeTextFile(
  path: FilePath,
  text: string,
  options?: WriteFileOptions,
): Promise<void> {
  await writeBytes('fs.write_text_file', path, new TextEncoder().encode(text), options);
}
