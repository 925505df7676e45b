import { FileText, Search } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { isDesktopMode } from '../library/is-desktop-mode';
import type { Transcription } from '../transcription/types';
import { EmptyTile, ScreenFrame, ScreenHeader, StateCard } from './library/ScreenFrame';
import { TranscriptBox } from './library/TranscriptBox';

export const LOAD_FAILED_LOG = 'Failed to load transcriptions:';

/** The full text or any segment's text; speaker labels are not searched. */
export function matchesTranscriptSearch(transcription: Transcription, search: string): boolean {
  if (search === '') return true;
  const needle = search.toLowerCase();
  return (
    transcription.text.toLowerCase().includes(needle) ||
    transcription.segments.some((segment) => segment.text.toLowerCase().includes(needle))
  );
}

/** Every stored transcript, read from the database by the screen itself on each visit. */
export function TranscriptionsPage() {
  const [transcriptions, setTranscriptions] = useState<Transcription[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    void (async () => {
      // Outside the host there is no database: the list stays empty.
      if (isDesktopMode()) {
        try {
          const { getAllTranscriptions } = await import('../library/database');
          const list = await getAllTranscriptions();
          if (shown) setTranscriptions(list);
        } catch (error) {
          console.error(LOAD_FAILED_LOG, error);
        }
      }
      if (shown) setLoading(false);
    })();
    return () => {
      shown = false;
    };
  }, []);

  const toggle = useCallback(
    (id: string) => setOpenId((current) => (current === id ? null : id)),
    [],
  );

  const matching = transcriptions.filter((transcription) =>
    matchesTranscriptSearch(transcription, search),
  );

  return (
    <ScreenFrame>
      <ScreenHeader
        title="Transcriptions"
        line="Browse and search all your transcribed recordings."
      />

      {transcriptions.length > 0 && (
        <div className="relative">
          <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-text-muted" />
          <input
            type="text"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search transcriptions..."
            className="h-10 w-full rounded-md border border-border-default bg-surface-secondary pr-4 pl-10 text-sm text-text-primary transition-colors outline-none focus:border-accent-primary"
          />
        </div>
      )}

      {loading ? (
        <StateCard>Loading transcriptions...</StateCard>
      ) : matching.length === 0 ? (
        <StateCard className="flex flex-col gap-3">
          <EmptyTile className="bg-accent-muted">
            <FileText className="size-6 text-accent-primary" />
          </EmptyTile>
          <p>
            {search !== ''
              ? 'No transcriptions match your search.'
              : 'Your transcriptions will appear here after recording and processing audio.'}
          </p>
        </StateCard>
      ) : (
        <div className="flex flex-col gap-4">
          {matching.map((transcription) => (
            <TranscriptBox
              key={transcription.id}
              transcription={transcription}
              open={openId === transcription.id}
              onToggle={toggle}
            />
          ))}
        </div>
      )}
    </ScreenFrame>
  );
}
