// Placeholder until the screen is built.
export function RecordingsPage() {
  return null;
}
