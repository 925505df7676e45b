// Placeholder until the screen is built.
export function HistoryPage() {
  return null;
}
