import { FileText, Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { isDesktopMode } from '../host/is-desktop-mode';
import type { Transcription } from '../transcription/types';
import { EmptyTile, ScreenFrame, ScreenHeader, StateCard } from './library/ScreenFrame';
import { TranscriptBox } from './library/TranscriptBox';
import { WindowList } from './library/WindowList';

export const LOAD_FAILED_LOG = 'Failed to load transcriptions:';

/** A closed box's height in pixels (its header button and border), before it is measured. */
const BOX_HEIGHT = 74;

const transcriptionKey = (transcription: Transcription) => transcription.id;

/**
 * What a search looks through for one transcript: its full text and every segment's text (speaker
 * labels are not searched), lower-cased once per load, so that a key stroke costs one substring
 * test per transcript rather than lower-casing each of its segments again. The texts stand one
 * per line: the one-line search field never holds a line feed, so no match reaches from one text
 * into the next.
 */
export function transcriptSearchText(transcription: Transcription): string {
  return [transcription.text, ...transcription.segments.map((segment) => segment.text)]
    .map((text) => text.toLowerCase())
    .join('\n');
}

/** Whether a transcript's search text holds the search text, ignoring letter case. */
export function matchesTranscriptSearch(searchText: string, search: string): boolean {
  return searchText.includes(search.toLowerCase());
}

/** How long one background step of making search texts may hold the page, in milliseconds. */
const SEARCH_TEXT_STEP_MS = 8;

/**
 * The search texts of one loaded list, made in the background once the list is drawn, a few
 * transcripts per step, so that the first key stroke finds them ready; a key stroke that comes
 * sooner makes the rest at once.
 */
export class SearchTexts {
  private readonly transcriptions: readonly Transcription[];
  private readonly texts: string[] = [];

  constructor(transcriptions: readonly Transcription[]) {
    this.transcriptions = transcriptions;
  }

  get complete(): boolean {
    return this.texts.length === this.transcriptions.length;
  }

  /** Makes search texts until `deadline` (a `performance.now()` time) has passed or all are made. */
  makeUntil(deadline: number): void {
    const { texts, transcriptions } = this;
    while (texts.length < transcriptions.length) {
      texts.push(transcriptSearchText(transcriptions[texts.length]));
      if (performance.now() >= deadline) return;
    }
  }

  /** The transcripts whose texts hold `search`, in the list's order. */
  matching(search: string): Transcription[] {
    this.makeUntil(Infinity);
    return this.transcriptions.filter((_, index) =>
      matchesTranscriptSearch(this.texts[index], search),
    );
  }
}

/** Every stored transcript, read from the database by the screen itself on each visit. */
export function TranscriptionsPage() {
  const [transcriptions, setTranscriptions] = useState<Transcription[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);

  useEffect(() => {
    // Leaving the screen gives the load up: the reads it has not sent yet are never sent.
    const visit = new AbortController();
    void (async () => {
      // Outside the host there is no database: the list stays empty.
      if (isDesktopMode()) {
        try {
          const { getAllTranscriptions } = await import('../library/database');
          const list = await getAllTranscriptions(visit.signal);
          if (!visit.signal.aborted) setTranscriptions(list);
        } catch (error) {
          if (!visit.signal.aborted) console.error(LOAD_FAILED_LOG, error);
        }
      }
      if (!visit.signal.aborted) setLoading(false);
    })();
    return () => visit.abort();
  }, []);

  const toggle = useCallback(
    (id: string) => setOpenId((current) => (current === id ? null : id)),
    [],
  );

  // Made once per load, after the list's first drawing, and kept for every key stroke.
  const searchTexts = useMemo(() => new SearchTexts(transcriptions), [transcriptions]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      searchTexts.makeUntil(performance.now() + SEARCH_TEXT_STEP_MS);
      timer = searchTexts.complete ? undefined : setTimeout(step, 0);
    };
    if (!searchTexts.complete) timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }, [searchTexts]);
  const matching = useMemo(
    () => (search === '' ? transcriptions : searchTexts.matching(search)),
    [transcriptions, searchTexts, search],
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
        <WindowList
          items={matching}
          estimateSize={BOX_HEIGHT}
          gap={16}
          getKey={transcriptionKey}
          renderItem={(transcription) => (
            <TranscriptBox
              transcription={transcription}
              open={openId === transcription.id}
              onToggle={toggle}
            />
          )}
          className="flex flex-col gap-4"
        />
      )}
    </ScreenFrame>
  );
}
