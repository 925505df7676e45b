import { padClockField } from '../format/time';

/** The recorder's clock: minutes of at least two digits, a colon, two-digit seconds; no hours. */
export function formatTimer(seconds: number): string {
  return `${padClockField(Math.floor(seconds / 60))}:${padClockField(seconds % 60)}`;
}
