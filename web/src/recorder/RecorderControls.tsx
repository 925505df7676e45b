import { Mic, Pause, Play, Square, Upload } from 'lucide-react';
import { Button } from '../ui/button';
import { formatTimer } from './format-timer';
import type { RecorderStatus } from './types';

export interface RecorderControlsProps {
  status: RecorderStatus;
  isTranscribing?: boolean;
  onStart: () => void;
  onStop: () => void;
  onPause: () => void;
  onResume: () => void;
  onUpload: () => void;
}

const BAR_KEYS = [0, 1, 2, 3, 4];
const ROUND_CONTROL = 'size-16 rounded-full p-0';
// The row of level bars and the clock change every frame and every second. Each is sized as its
// content is (five 0.25rem bars with 0.25rem gaps; one monospaced digit per character at the
// clock's 2.5rem line height) and contained, so that a change inside them lays out and repaints
// only them, not the panel's card with its shadows around them.
const ROW = 'flex h-12 items-center gap-1';
const BAR_ROW = `${ROW} w-9 contain-strict`;
const CLOCK = 'h-10 contain-strict font-mono text-4xl font-bold tabular-nums text-text-primary';

function statusLine(status: RecorderStatus, isTranscribing: boolean): string {
  if (isTranscribing) return 'Transcribing audio...';
  switch (status.state) {
    case 'idle':
      return 'Ready to record';
    case 'processing':
      return 'Processing...';
    case 'error':
      return status.error;
    default:
      return '';
  }
}

function Clock({ text }: { text: string }) {
  return (
    <div role="timer" className={CLOCK} style={{ width: `${text.length}ch` }}>
      {text}
    </div>
  );
}

/** The recorder panel: level bars or a status line, the clock, the buttons and a busy indicator. */
export function RecorderControls({
  status,
  isTranscribing = false,
  onStart,
  onStop,
  onPause,
  onResume,
  onUpload,
}: RecorderControlsProps) {
  const { state } = status;
  const canStart = (state === 'idle' || state === 'error') && !isTranscribing;

  return (
    <div className="flex flex-col items-center gap-6">
      <div className={state === 'recording' || state === 'paused' ? BAR_ROW : ROW}>
        {state === 'recording' ? (
          BAR_KEYS.map((key) => (
            <div key={key} className="waveform-bar h-2 w-1 rounded-full bg-recording-active" />
          ))
        ) : state === 'paused' ? (
          BAR_KEYS.map((key) => <div key={key} className="h-2 w-1 rounded-full bg-text-muted" />)
        ) : (
          <p className="text-sm text-text-muted">{statusLine(status, isTranscribing)}</p>
        )}
      </div>

      {(status.state === 'recording' || status.state === 'paused') && (
        <Clock text={formatTimer(status.duration)} />
      )}

      <div className="flex items-center gap-4">
        {canStart && (
          <>
            <Button
              variant="recording"
              size="lg"
              className={ROUND_CONTROL}
              aria-label="Start recording"
              onClick={onStart}
            >
              <Mic className="size-6" />
            </Button>
            <Button variant="secondary" size="lg" onClick={onUpload}>
              <Upload className="size-4" />
              Upload Audio
            </Button>
          </>
        )}
        {state === 'recording' && (
          <Button variant="secondary" size="icon" aria-label="Pause recording" onClick={onPause}>
            <Pause className="size-5" />
          </Button>
        )}
        {state === 'paused' && (
          <Button variant="primary" size="icon" aria-label="Resume recording" onClick={onResume}>
            <Play className="size-5" />
          </Button>
        )}
        {(state === 'recording' || state === 'paused') && (
          <Button
            variant="danger"
            size="lg"
            className={ROUND_CONTROL}
            aria-label="Stop recording"
            onClick={onStop}
          >
            <Square className="size-5" />
          </Button>
        )}
        {(state === 'processing' || isTranscribing) && (
          <div className="flex items-center gap-3">
            <div className="size-5 animate-spin rounded-full border-2 border-accent-primary border-t-transparent" />
            <span className="text-sm text-text-secondary">
              {isTranscribing ? 'Transcribing with AI...' : 'Processing audio...'}
            </span>
          </div>
        )}
      </div>
    </div>
  );
}
