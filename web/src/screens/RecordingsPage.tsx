import { Funnel, Plus, Search } from 'lucide-react';
import { useMemo, useState } from 'react';
import { RecordingCard } from '../library/RecordingCard';
import { useRecordings } from '../library/useRecordings';
import { Button } from '../ui/button';
import { ScreenFrame, ScreenHeader, StateCard } from './library/ScreenFrame';
import { RECORDING_ROW_HEIGHT, recordingKey, WindowList } from './library/WindowList';

/** Every recording of the library as a card, filtered by name. */
export function RecordingsPage() {
  const { recordings, loading } = useRecordings();
  const [search, setSearch] = useState('');
  const transcribed = useMemo(
    () => recordings.filter((recording) => recording.status === 'completed').length,
    [recordings],
  );
  // Only the name is searched, as a plain substring, ignoring letter case whatever the locale.
  // Each key stroke filters the whole list: the names are lower-cased once per list, not per key.
  const names = useMemo(
    () => recordings.map((recording) => recording.name.toLowerCase()),
    [recordings],
  );
  const shown = useMemo(() => {
    if (search === '') return recordings;
    const needle = search.toLowerCase();
    return recordings.filter((_, index) => names[index].includes(needle));
  }, [recordings, names, search]);

  return (
    <ScreenFrame>
      <ScreenHeader
        title="Recordings"
        line={`${recordings.length} recordings · ${transcribed} transcribed`}
        action={
          // What it would start is not settled yet, so it does nothing.
          <Button variant="primary" size="sm">
            <Plus className="size-4" />
            New Recording
          </Button>
        }
      />

      <div className="flex items-center gap-3">
        <div className="flex h-10 flex-1 items-center gap-2 rounded-md border border-border-default bg-surface-elevated px-3 transition-colors focus-within:border-accent-primary">
          <Search className="size-4 shrink-0 text-text-muted" />
          <input
            type="text"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search recordings..."
            className="flex-1 bg-transparent text-sm text-text-primary outline-none placeholder:text-text-muted"
          />
        </div>
        <Button variant="secondary" size="icon" aria-label="Filter recordings">
          <Funnel className="size-4" />
        </Button>
      </div>

      <div className="flex flex-col gap-2">
        {loading ? (
          <StateCard>Loading recordings...</StateCard>
        ) : shown.length > 0 ? (
          <WindowList
            items={shown}
            estimateSize={RECORDING_ROW_HEIGHT}
            gap={8}
            getKey={recordingKey}
            renderItem={(recording) => <RecordingCard recording={recording} />}
            className="flex flex-col gap-2"
            reuseRows
          />
        ) : (
          <StateCard>
            {search !== ''
              ? 'No recordings match your search.'
              : 'No recordings yet. Start by recording or uploading audio.'}
          </StateCard>
        )}
      </div>
    </ScreenFrame>
  );
}
