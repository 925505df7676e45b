/**
 * The one module that touches the bridge object the host injects into its own pages. Every other
 * binding (paths, files, SQL, dialogs, secrets) goes through `invoke` or `invokeBytes` here.
 */

/** What the host's page script installs as `window.__TOLMI_HOST__` before the page's scripts run. */
export interface TolmiHostBridge {
  /** JSON request; rejects with an Error whose message is the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /**
   * Byte request: the body goes out as an ArrayBuffer (a Blob, File or FormData body would take the
   * host down). Resolves with the JSON reply, or an ArrayBuffer when the host answers bytes.
   */
  invokeBytes(
    command: string,
    body: ArrayBuffer,
    headers?: Record<string, string>,
  ): Promise<unknown>;
}

// Kept here rather than imported from is-desktop-mode: this module is split off from the main
// module, whose exports are only the module loader and isDesktopMode.
const BRIDGE_PROPERTY = '__TOLMI_HOST__';

export const NOT_IN_HOST_MESSAGE = 'The host bridge is only available in desktop mode';

function hostBridge(): TolmiHostBridge {
  const bridge = (globalThis as Record<string, unknown>)[BRIDGE_PROPERTY] as
    TolmiHostBridge | undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    throw new Error(NOT_IN_HOST_MESSAGE);
  }
  return bridge;
}

/** Sends one JSON request and resolves with the host's reply. */
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return (await hostBridge().invoke(command, args)) as T;
}

/** Sends one byte request; `headers` carry the arguments that travel beside the body. */
export async function invokeBytes<T = unknown>(
  command: string,
  body: ArrayBuffer,
  headers: Record<string, string> = {},
): Promise<T> {
  return (await hostBridge().invokeBytes(command, body, headers)) as T;
}
