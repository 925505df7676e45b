/** The property the host injects into the page before any of its scripts run. */
export const HOST_BRIDGE_PROPERTY = '__TOLMI_HOST__';

/** True inside the desktop host: the test is the property's presence, whatever its value. */
export function isDesktopMode(): boolean {
  return HOST_BRIDGE_PROPERTY in globalThis;
}
