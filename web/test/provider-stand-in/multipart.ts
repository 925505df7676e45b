/** One part of a multipart/form-data body, as the stand-in saw it. */
export interface FormPart {
  name: string;
  /** Present for a file part. */
  filename?: string;
  /** The part's own Content-Type, when it carries one. */
  contentType?: string;
  data: Buffer;
  /** The data as UTF-8 text (for plain fields). */
  value: string;
}

/** The boundary of a multipart/form-data Content-Type, or null when it is not one. */
export function multipartBoundary(contentType: string | undefined): string | null {
  if (!contentType) return null;
  const match = /^multipart\/form-data;\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType);
  return match ? (match[1] ?? match[2]) : null;
}

function dispositionParameter(disposition: string, parameter: string): string | undefined {
  const match = new RegExp(`;\\s*${parameter}="([^"]*)"`, 'i').exec(disposition);
  return match ? match[1] : undefined;
}

/**
 * Splits a body into its parts (RFC 7578), keeping their order. Throws with the reason when the
 * body is not well formed, so a broken encoder shows up as a refused request.
 */
export function parseMultipart(body: Buffer, boundary: string): FormPart[] {
  const delimiter = Buffer.from(`--${boundary}`);
  const between = Buffer.from(`\r\n--${boundary}`);
  if (body.indexOf(delimiter) !== 0) throw new Error('body does not start with the boundary');
  const parts: FormPart[] = [];
  let position = delimiter.length;
  for (;;) {
    const after = body.subarray(position, position + 2).toString('latin1');
    if (after === '--') return parts;
    if (after !== '\r\n') throw new Error('boundary not followed by a line break');
    const headerStart = position + 2;
    const headerEnd = body.indexOf('\r\n\r\n', headerStart);
    if (headerEnd < 0) throw new Error('part without the end of its headers');
    const headers = new Map<string, string>();
    for (const line of body.subarray(headerStart, headerEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0)
        headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
    }
    const dataStart = headerEnd + 4;
    const dataEnd = body.indexOf(between, dataStart);
    if (dataEnd < 0) throw new Error('part without a closing boundary');
    const disposition = headers.get('content-disposition') ?? '';
    const name = dispositionParameter(disposition, 'name');
    if (!/^form-data\b/i.test(disposition) || name === undefined) {
      throw new Error('part without a form-data name');
    }
    const data = body.subarray(dataStart, dataEnd);
    parts.push({
      name,
      filename: dispositionParameter(disposition, 'filename'),
      contentType: headers.get('content-type'),
      data: Buffer.from(data),
      value: data.toString('utf8'),
    });
    position = dataEnd + between.length;
  }
}
