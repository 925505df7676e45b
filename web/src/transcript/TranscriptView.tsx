import { Copy, Download, User, Users } from 'lucide-react';
import { formatTimestamp } from '../format/time';
import type { Transcription } from '../transcription/types';
import { Button } from '../ui/button';
import { joinClassNames } from '../ui/join-class-names';
import { copyTranscript, exportTranscript } from './export-transcript';
import { assignSpeakerColors } from './speaker-colors';

// Shown in place of the language code when a transcript carries none.
const NO_LANGUAGE = '—';

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** One transcript just made: summary, notices, and the segments with coloured speakers. */
export function TranscriptView({ transcription }: { transcription: Transcription }) {
  const { segments } = transcription;
  const colors = assignSpeakerColors(segments.map((segment) => segment.speaker));
  const speakerCount = colors.size;
  const SpeakersIcon = speakerCount > 1 ? Users : User;
  const language = transcription.language ? transcription.language.toUpperCase() : NO_LANGUAGE;

  return (
    <div>
      <div className="flex items-center justify-between border-b border-border-default pb-4">
        <div>
          <h3 className="text-sm font-semibold text-text-primary">Transcription</h3>
          <p className="mt-0.5 text-xs text-text-muted">
            {plural(segments.length, 'segment')} · {formatTimestamp(transcription.duration)}{' '}
            duration · {language} ·{' '}
            <span className="inline-flex items-center gap-1">
              <SpeakersIcon className="size-3" aria-hidden="true" />
              {plural(speakerCount, 'speaker')} detected
            </span>
          </p>
        </div>
        <div className="flex items-center gap-2">
          <Button variant="ghost" size="sm" onClick={() => void copyTranscript(transcription)}>
            <Copy className="size-4" aria-hidden="true" />
            Copy
          </Button>
          <Button variant="ghost" size="sm" onClick={() => void exportTranscript(transcription)}>
            <Download className="size-4" aria-hidden="true" />
            Export
          </Button>
        </div>
      </div>

      {speakerCount === 1 && segments.length > 0 && (
        <div className="mt-3 rounded-md border border-blue-200 bg-blue-50 px-3 py-2 text-xs text-blue-700">
          Only 1 speaker was detected. If there were multiple speakers, make sure{' '}
          <strong>Speaker Detection</strong> is enabled in Settings and your model supports
          diarization.
        </div>
      )}

      {segments.length === 0 && (
        <div className="py-12 text-center text-sm text-text-muted">
          No speech was detected in this recording.
        </div>
      )}

      <div className="space-y-4 py-4">
        {segments.map((segment) => (
          <div key={segment.id} className="flex gap-3">
            <div
              className={joinClassNames(
                'flex size-8 shrink-0 items-center justify-center rounded-full',
                colors.get(segment.speaker)?.className,
              )}
              data-speaker-color={colors.get(segment.speaker)?.name}
            >
              <User className="size-4" aria-hidden="true" />
            </div>
            <div className="min-w-0 flex-1">
              <div className="mb-1 flex items-center gap-2">
                <span className="min-w-0 text-sm font-semibold wrap-anywhere text-text-primary">
                  {segment.speaker}
                </span>
                <span className="font-mono text-xs text-text-muted">
                  {formatTimestamp(segment.startTime)}
                </span>
              </div>
              {/* A word longer than the line (a quoted address) wraps rather than widen the page. */}
              <p className="text-sm leading-relaxed wrap-anywhere text-text-secondary">
                {segment.text}
              </p>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
