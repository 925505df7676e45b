import { RecordingsProvider } from '../library/RecordingsProvider';
import { AppLayout } from './AppLayout';
import { AppRoutes } from './routes';

/** The provider sits above the routes, so it mounts once per page load and outlives screens. */
export function App() {
  return (
    <RecordingsProvider>
      <AppLayout>
        <AppRoutes />
      </AppLayout>
    </RecordingsProvider>
  );
}
