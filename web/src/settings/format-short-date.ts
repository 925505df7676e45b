/** A date as "Jan 5, 2024" in local time; a text that is no date is shown as it is. */
export function formatShortDate(value: string | Date): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return typeof value === 'string' ? value : '';
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}
