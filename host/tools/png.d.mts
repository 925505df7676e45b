// Types of png.mjs for the TypeScript tests that read screenshots.
export function crc32(bytes: Uint8Array): number;
export function decodePng(file: Buffer): { width: number; height: number; rgba: Buffer };
export function encodePng(width: number, height: number, rgba: Buffer): Buffer;
