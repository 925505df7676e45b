import { AudioLines, Search } from 'lucide-react';
import { Link, useLocation } from 'react-router';
import { isActiveNavItem, NAV_ITEMS } from './nav-items';

export function Sidebar() {
  const { pathname } = useLocation();

  return (
    <aside className="fixed inset-y-0 left-0 z-30 flex w-(--sidebar-width) flex-col border-r border-border-default bg-surface-sidebar">
      <div className="flex h-16 items-center gap-3 border-b border-border-default px-5">
        <div className="flex size-9 items-center justify-center rounded-lg bg-accent-primary">
          <AudioLines className="size-5 text-white" />
        </div>
        <div>
          <h1 className="text-base font-bold tracking-tight text-text-primary">Tolmi</h1>
          <p className="text-[10px] tracking-widest text-text-muted uppercase">AI Recorder</p>
        </div>
      </div>

      {/* Looks like a search field but is none: no focus, no input, no shortcut. */}
      <div className="px-4 pt-4 pb-2">
        <div className="flex h-9 items-center gap-2 rounded-md border border-border-default bg-surface-primary px-3 text-sm text-text-muted">
          <Search className="size-4 shrink-0" />
          <span>Search</span>
          <kbd className="ml-auto rounded-[.25rem] border border-border-default bg-surface-secondary px-1.5 py-0.5 text-[10px]">
            /
          </kbd>
        </div>
      </div>

      <nav className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-3 py-2">
        <p className="px-3 pt-3 pb-2 text-[11px] font-semibold tracking-wider text-text-muted uppercase">
          Features
        </p>
        {NAV_ITEMS.map((item) => (
          <Link
            key={item.href}
            to={item.href}
            className={isActiveNavItem(item, pathname) ? 'sidebar-item active' : 'sidebar-item'}
          >
            <item.icon size={18} className="shrink-0" />
            <span>{item.label}</span>
            {item.badge && (
              <span className="ml-auto rounded-full bg-accent-primary px-1.5 py-0.5 text-[10px] font-semibold text-white">
                {item.badge}
              </span>
            )}
          </Link>
        ))}
      </nav>

      <div className="border-t border-border-default p-4">
        <div className="flex items-center gap-3">
          <div className="flex size-8 items-center justify-center rounded-full bg-accent-muted">
            <span className="text-xs font-semibold text-accent-primary">T</span>
          </div>
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-medium text-text-primary">Local Mode</p>
            <p className="text-[11px] text-text-muted">Windows Desktop</p>
          </div>
        </div>
      </div>
    </aside>
  );
}
