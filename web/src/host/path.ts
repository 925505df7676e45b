import { invoke } from './core';

/** The host's number for the application-data folder (the folder that also holds tolmi.db). */
export const APP_DATA_DIRECTORY = 14;

/** The application-data folder's absolute path; the host resolves it but does not create it. */
export function appDataDir(): Promise<string> {
  return invoke<string>('path.resolve_directory', { directory: APP_DATA_DIRECTORY });
}

/** Joins the pieces in order and normalises the result with the platform's separator. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('path.join', { paths });
}
