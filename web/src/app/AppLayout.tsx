import type { ReactNode } from 'react';
import { useLocation } from 'react-router';
import { ScreenErrorBoundary } from './ScreenErrorBoundary';
import { ScrollPositions } from './ScrollPositions';
import { Sidebar } from './Sidebar';

/** The main area has no scroll box of its own: the document scrolls while the sidebar stays. */
export function AppLayout({ children }: { children: ReactNode }) {
  const location = useLocation();
  return (
    <div className="min-h-screen bg-surface-secondary">
      <ScrollPositions />
      <Sidebar />
      <main className="ml-(--sidebar-width) min-h-screen">
        <div className="p-8">
          <ScreenErrorBoundary resetKey={location.key}>{children}</ScreenErrorBoundary>
        </div>
      </main>
    </div>
  );
}
