import type { ReactNode } from 'react';

// Placeholder until the library lands: renders its children unchanged.
export function RecordingsProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
