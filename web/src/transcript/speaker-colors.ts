/** The six avatar colour pairs, given to speakers in order of first appearance. */
export const SPEAKER_COLORS = [
  { name: 'violet', className: 'bg-violet-100 text-violet-700' },
  { name: 'blue', className: 'bg-blue-100 text-blue-700' },
  { name: 'emerald', className: 'bg-emerald-100 text-emerald-700' },
  { name: 'amber', className: 'bg-amber-100 text-amber-700' },
  { name: 'rose', className: 'bg-rose-100 text-rose-700' },
  { name: 'cyan', className: 'bg-cyan-100 text-cyan-700' },
] as const;

export type SpeakerColor = (typeof SPEAKER_COLORS)[number];

/**
 * A pair per distinct label, walking the labels in order: the n-th new label gets pair n modulo
 * six, so the first speaker is always violet and the seventh is violet again.
 */
export function assignSpeakerColors(speakers: readonly string[]): Map<string, SpeakerColor> {
  const colors = new Map<string, SpeakerColor>();
  for (const speaker of speakers) {
    if (!colors.has(speaker)) {
      colors.set(speaker, SPEAKER_COLORS[colors.size % SPEAKER_COLORS.length]);
    }
  }
  return colors;
}
