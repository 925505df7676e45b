import type { ComponentType } from 'react';
import { Route, Routes } from 'react-router';
import { HistoryPage } from '../screens/HistoryPage';
import { HomePage } from '../screens/HomePage';
import { RecordingPage } from '../screens/RecordingPage';
import { RecordingsPage } from '../screens/RecordingsPage';
import { SettingsPage } from '../screens/SettingsPage';
import { TranscriptionsPage } from '../screens/TranscriptionsPage';

export interface AppRoute {
  path: string;
  screen: ComponentType;
}

export const ROUTES: readonly AppRoute[] = [
  { path: '/', screen: HomePage },
  { path: '/recordings', screen: RecordingsPage },
  // Where a recording card leads: one recording, named by its id.
  { path: '/recordings/:id', screen: RecordingPage },
  { path: '/transcriptions', screen: TranscriptionsPage },
  { path: '/history', screen: HistoryPage },
  { path: '/settings', screen: SettingsPage },
];

/**
 * The route switch. The router matches ignoring letter case and trailing slashes and never lets
 * a longer path match a shorter route; with no catch-all, an unknown path renders nothing.
 */
export function AppRoutes() {
  return (
    <Routes>
      {ROUTES.map(({ path, screen: Screen }) => (
        <Route key={path} path={path} element={<Screen />} />
      ))}
    </Routes>
  );
}
