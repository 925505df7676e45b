import type { ReactNode } from 'react';
import { Sidebar } from './Sidebar';

/** The main area has no scroll box of its own: the document scrolls while the sidebar stays. */
export function AppLayout({ children }: { children: ReactNode }) {
  return (
    <div className="min-h-screen bg-surface-secondary">
      <Sidebar />
      <main className="ml-(--sidebar-width) min-h-screen">
        <div className="p-8">{children}</div>
      </main>
    </div>
  );
}
