// The native dialogs of the real window, found and driven on the X display with xdotool.
import { expect } from './fixtures';
import { xdotool } from './road-helpers';

/** The save dialog's window, once it is shown. */
export async function saveDialog(env: NodeJS.ProcessEnv): Promise<string> {
  await expect
    .poll(() => xdotool(env, 'search', '--onlyvisible', '--name', '^Save File$'), {
      timeout: 15_000,
    })
    .not.toBe('');
  return xdotool(env, 'search', '--onlyvisible', '--name', '^Save File$').split('\n')[0];
}

/** Types `path` (a full path, the extension left to the dialog) into the save dialog and confirms. */
export async function saveAs(env: NodeJS.ProcessEnv, path: string): Promise<void> {
  const dialog = await saveDialog(env);
  xdotool(env, 'windowfocus', '--sync', dialog);
  xdotool(env, 'key', '--window', dialog, 'ctrl+a');
  xdotool(env, 'type', '--delay', '5', path);
  xdotool(env, 'key', 'Return');
}
