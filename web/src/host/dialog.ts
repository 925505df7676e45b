import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/**
 * Shows the native save-file dialog and resolves with the chosen absolute path, or null when the
 * user cancels. The host adds the chosen file to what the page may write during this run.
 */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('dialog.save', { options: Object.freeze(options) });
}
