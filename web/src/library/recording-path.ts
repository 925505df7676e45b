// A recording's own page is named by its id, which may be any text. The router's own reading of a
// path is lossy (it turns an escaped slash back into a slash, so "rec/1" and "rec%2F1" meet), and
// the browser resolves a segment "." or ".." before anyone sees it; so the id is written and read
// here, from the path as it stands in the address.

const PREFIX = '/recordings/';

// Put before an id that would otherwise be a segment the browser resolves or drops (".", "..",
// nothing). The percent-encoding below writes "=" as "%3D", so a literal one never begins any
// other id's segment.
const MARK = '=';

/** The path of the page that shows the recording `id`. */
export function recordingPath(id: string): string {
  const marked = id === '' || id === '.' || id === '..';
  return PREFIX + (marked ? MARK : '') + encodeURIComponent(id);
}

/**
 * The id of the recording whose page `pathname` (as it stands in the address, still encoded) is,
 * or null when it is no recording's page. One trailing slash is allowed, as the router allows it,
 * and the first segment's letter case is not looked at, as the router does not.
 */
export function recordingIdOf(pathname: string): string | null {
  if (pathname.slice(0, PREFIX.length).toLowerCase() !== PREFIX) return null;
  const segment = pathname.slice(PREFIX.length).replace(/\/$/, '');
  if (segment === '' || segment.includes('/')) return null;
  const encoded = segment.startsWith(MARK) ? segment.slice(MARK.length) : segment;
  try {
    return decodeURIComponent(encoded);
  } catch {
    // A malformed escape, which no link of the app writes: the text as it is, as the router reads it.
    return encoded;
  }
}
