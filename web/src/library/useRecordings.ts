import { useContext } from 'react';
import { RecordingsContext, type RecordingsContextValue } from './RecordingsProvider';

/** The library's list and operations; only inside a `RecordingsProvider`. */
export function useRecordings(): RecordingsContextValue {
  const value = useContext(RecordingsContext);
  if (value === undefined) {
    throw new Error('useRecordings must be used within RecordingsProvider');
  }
  return value;
}
