import { Clock, FileText, House, Mic, Settings, type LucideIcon } from 'lucide-react';
import { recordingIdOf } from '../library/recording-path';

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

const RECORDINGS = '/recordings';

/**
 * The active entry is the one whose path equals the location's exactly, letter case included, and
 * Recordings on a recording's own page (with or without a trailing slash).
 */
export function isActiveNavItem(item: NavItem, pathname: string): boolean {
  if (item.href === pathname) return true;
  return (
    item.href === RECORDINGS &&
    pathname.startsWith(`${RECORDINGS}/`) &&
    recordingIdOf(pathname) !== null
  );
}
