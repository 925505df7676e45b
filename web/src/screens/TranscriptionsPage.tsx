// Placeholder until the screen is built.
export function TranscriptionsPage() {
  return null;
}
