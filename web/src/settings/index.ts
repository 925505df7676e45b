export * from './settings-store';
export * from './providers';
export * from './languages';
export { useSettings, type SettingsChange, type SettingsState } from './use-settings';
export type { SecretStore } from './secret-store-interface';
