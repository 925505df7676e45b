import { Clock, FileText, Mic } from 'lucide-react';
import type { ComponentType } from 'react';
import { RecordingCard } from '../../library/RecordingCard';
import type { Recording } from '../../library/types';
import { Button } from '../../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../ui/card';

const RECENT_COUNT = 5;

interface CounterProps {
  icon: ComponentType<{ className?: string }>;
  tileClassName: string;
  iconClassName: string;
  value: number;
  label: string;
}

function Counter({ icon: Icon, tileClassName, iconClassName, value, label }: CounterProps) {
  return (
    <Card className="p-4">
      <div className="flex items-center gap-3">
        <div className={`flex size-10 items-center justify-center rounded-lg ${tileClassName}`}>
          <Icon className={`size-5 ${iconClassName}`} />
        </div>
        <div>
          <p className="text-2xl font-bold text-text-primary">{value}</p>
          <p className="text-xs text-text-muted">{label}</p>
        </div>
      </div>
    </Card>
  );
}

/** Home's side column: the two counters and the five newest recordings. */
export function LibrarySummary({ recordings }: { recordings: Recording[] }) {
  const transcribed = recordings.filter((recording) => recording.status === 'completed').length;
  return (
    <div className="flex flex-col gap-6">
      <div className="grid grid-cols-2 gap-3">
        <Counter
          icon={Mic}
          tileClassName="bg-accent-muted"
          iconClassName="text-accent-primary"
          value={recordings.length}
          label="Recordings"
        />
        <Counter
          icon={FileText}
          tileClassName="bg-emerald-50"
          iconClassName="text-emerald-600"
          value={transcribed}
          label="Transcribed"
        />
      </div>

      <Card>
        <CardHeader className="flex-row items-center justify-between">
          <CardTitle className="flex items-center gap-2 text-base">
            <Clock className="size-4 text-text-muted" />
            Recent Recordings
          </CardTitle>
          {/* A plain link on purpose: History then starts on a fresh page load. */}
          <a href="/history">
            <Button variant="ghost" size="sm" tabIndex={-1} className="text-xs text-accent-primary">
              View All
            </Button>
          </a>
        </CardHeader>
        <CardContent className="flex flex-col gap-2">
          {recordings.length === 0 ? (
            <p className="py-4 text-center text-sm text-text-muted">
              No recordings yet. Start recording to see them here.
            </p>
          ) : (
            recordings
              .slice(0, RECENT_COUNT)
              .map((recording) => <RecordingCard key={recording.id} recording={recording} />)
          )}
        </CardContent>
      </Card>
    </div>
  );
}
