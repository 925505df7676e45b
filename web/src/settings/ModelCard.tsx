import { ExternalLink, Star, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Badge } from '../ui/badge';
import { Button } from '../ui/button';
import { Card } from '../ui/card';
import { IconButton } from '../ui/icon-button';
import { joinClassNames } from '../ui/join-class-names';
import { RevealButton } from '../ui/reveal-button';
import { formatShortDate } from './format-short-date';
import { getProvider } from './providers';
import { canTranscribeWith, hasApiKey, type ModelConfig } from './settings-store';

export const MASKED_KEY = '*'.repeat(24);

/** Shown on the card whose key protected storage did not take; never with the key. */
export const KEY_NOT_KEPT_TEXT = "This API key could not be kept in the system's key store.";
/** Shown on the card whose stored key protected storage could not give back. */
export const KEY_NOT_READ_TEXT = "This API key could not be read from the system's key store.";

export interface ModelCardProps {
  model: ModelConfig;
  isActive: boolean;
  onSetActive: () => void;
  onRemove: () => void;
  onApiKeyChange: (apiKey: string) => void;
  /** Whether protected storage refused this entry's key, which is then held for this run only. */
  keyNotKept?: boolean;
  /** Whether protected storage could not give back the key it holds for this entry. */
  keyNotRead?: boolean;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/**
 * The name's first character as a person reads it, in upper case: an emoji, a flag or a letter
 * with its combining accent stays whole, never half of a surrogate pair.
 */
export function tileLetter(name: string): string {
  const first = graphemes.segment(name)[Symbol.iterator]().next();
  return first.done ? '' : first.value.segment.toUpperCase();
}

export function ModelCard({
  model,
  isActive,
  onSetActive,
  onRemove,
  onApiKeyChange,
  keyNotKept = false,
  keyNotRead = false,
}: ModelCardProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [revealed, setRevealed] = useState(false);
  const keySet = hasApiKey(model);
  const provider = getProvider(model.providerType);
  const name = typeof model.name === 'string' ? model.name : '';

  return (
    <Card
      className={joinClassNames(
        'transition-all duration-200',
        isActive && 'ring-2 ring-accent-primary ring-offset-2',
      )}
    >
      <div className="mb-3 flex items-start justify-between gap-3">
        <div className="flex min-w-0 items-center gap-3">
          <div
            aria-hidden="true"
            className={joinClassNames(
              'flex h-10 w-10 shrink-0 items-center justify-center rounded-lg text-sm font-bold',
              keySet ? 'bg-emerald-50 text-emerald-700' : 'bg-surface-hover text-text-muted',
            )}
          >
            {tileLetter(name)}
          </div>
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-2">
              <h3 className="text-sm font-semibold text-text-primary">{name}</h3>
              {keySet ? (
                <Badge variant="success">Connected</Badge>
              ) : (
                <Badge variant="muted">No API Key</Badge>
              )}
              {isActive && <Badge variant="default">Active</Badge>}
            </div>
            <div className="mt-0.5 flex items-center gap-2 text-xs text-text-muted">
              <span>{provider ? provider.name : model.providerType}</span>
              <span aria-hidden="true">·</span>
              <span>Added {formatShortDate(model.addedAt)}</span>
            </div>
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {!isActive && canTranscribeWith(model) && (
            <Button variant="ghost" size="sm" onClick={onSetActive}>
              <Star className="h-3.5 w-3.5" aria-hidden="true" />
              Set Active
            </Button>
          )}
          <IconButton
            label="Remove model"
            icon={Trash2}
            iconClassName="h-4 w-4"
            className="rounded-md p-1.5 hover:bg-red-50 hover:text-status-error"
            onClick={onRemove}
          />
        </div>
      </div>

      <div className="flex flex-col gap-1.5">
        <div className="flex items-center justify-between">
          <span className="text-[10px] font-medium tracking-wider text-text-muted uppercase">
            API Key
          </span>
          {!editing && (
            <button
              type="button"
              onClick={() => {
                setDraft('');
                setEditing(true);
              }}
              className="cursor-pointer text-[10px] text-accent-primary hover:underline"
            >
              Edit
            </button>
          )}
        </div>
        {editing ? (
          <div className="flex items-center gap-2">
            <div className="flex h-9 flex-1 items-center gap-2 rounded-md border border-accent-primary bg-surface-secondary px-3">
              <input
                type={revealed ? 'text' : 'password'}
                aria-label="API key"
                autoFocus
                autoComplete="off"
                spellCheck={false}
                value={draft}
                onChange={(event) => setDraft(event.target.value)}
                placeholder={provider ? provider.apiKeyPlaceholder : 'API key'}
                className="min-w-0 flex-1 bg-transparent font-mono text-xs text-text-primary outline-none placeholder:text-text-muted"
              />
              <RevealButton
                revealed={revealed}
                onToggle={() => setRevealed((shown) => !shown)}
                iconClassName="h-3.5 w-3.5"
              />
            </div>
            <Button
              variant="primary"
              size="sm"
              onClick={() => {
                onApiKeyChange(draft);
                setEditing(false);
              }}
            >
              Save
            </Button>
            <Button variant="ghost" size="sm" onClick={() => setEditing(false)}>
              Cancel
            </Button>
          </div>
        ) : (
          <div className="flex h-9 items-center rounded-md border border-border-default bg-surface-secondary px-3">
            <span className="truncate font-mono text-xs text-text-muted">
              {keySet ? MASKED_KEY : 'No API key set'}
            </span>
          </div>
        )}
        {(keySet ? keyNotKept : keyNotRead) && (
          <p role="alert" className="text-xs text-status-error">
            {keySet ? KEY_NOT_KEPT_TEXT : KEY_NOT_READ_TEXT}
          </p>
        )}
      </div>

      <div className="mt-3 flex min-w-0 items-center gap-2 text-[10px] text-text-muted">
        <ExternalLink className="h-3 w-3 shrink-0" aria-hidden="true" />
        <span className="truncate font-mono">{model.endpoint}</span>
      </div>
    </Card>
  );
}
