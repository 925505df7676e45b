import { Blocks, Info, Languages, Mic, type LucideIcon } from 'lucide-react';
import { joinClassNames } from '../ui/join-class-names';
import { SMALL_SHADOW } from '../ui/theme-tokens';

export type SettingsTabId = 'providers' | 'transcription' | 'recording' | 'about';

export interface SettingsTab {
  id: SettingsTabId;
  label: string;
  icon: LucideIcon;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'providers', label: 'Providers', icon: Blocks },
  { id: 'transcription', label: 'Transcription', icon: Languages },
  { id: 'recording', label: 'Recording', icon: Mic },
  { id: 'about', label: 'About', icon: Info },
];

export interface SettingsTabsProps {
  activeTab: SettingsTabId;
  onTabChange: (tab: SettingsTabId) => void;
}

export function SettingsTabs({ activeTab, onTabChange }: SettingsTabsProps) {
  return (
    <div
      role="tablist"
      className="flex gap-1 rounded-lg border border-border-default bg-surface-secondary p-1"
    >
      {SETTINGS_TABS.map(({ id, label, icon: Icon }) => {
        const active = id === activeTab;
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={active}
            onClick={() => onTabChange(id)}
            className={joinClassNames(
              'flex cursor-pointer items-center gap-2 rounded-md px-4 py-2 text-sm font-medium transition-all duration-150',
              active
                ? `bg-surface-elevated text-accent-primary ${SMALL_SHADOW}`
                : 'text-text-secondary hover:bg-surface-hover hover:text-text-primary',
            )}
          >
            <Icon className="h-4 w-4" aria-hidden="true" />
            {label}
          </button>
        );
      })}
    </div>
  );
}
