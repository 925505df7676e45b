import { Clock, FileText, House, Mic, Settings, type LucideIcon } from 'lucide-react';

export interface NavItem {
  label: string;
  href: string;
  icon: LucideIcon;
  /** A short text shown as a pill at the entry's right end. */
  badge?: string;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { label: 'Home', href: '/', icon: House },
  { label: 'Recordings', href: '/recordings', icon: Mic },
  { label: 'Transcriptions', href: '/transcriptions', icon: FileText },
  { label: 'History', href: '/history', icon: Clock },
  { label: 'Settings', href: '/settings', icon: Settings },
];

// A recording's own page, as its card links to it; the Recordings entry stays marked there.
const RECORDING_PAGE = /^\/recordings\/[^/]+$/;

/**
 * The active entry is the one whose path equals the location's exactly, letter case included, and
 * Recordings on a recording's own page.
 */
export function isActiveNavItem(item: NavItem, pathname: string): boolean {
  return item.href === pathname || (item.href === '/recordings' && RECORDING_PAGE.test(pathname));
}
