import { Plus, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Button } from '../ui/button';
import { IconButton } from '../ui/icon-button';
import { RevealButton } from '../ui/reveal-button';
import { PROVIDERS, getProvider } from './providers';
import type { NewModel } from './settings-store';

export interface AddModelDialogProps {
  open: boolean;
  onClose: () => void;
  onAdd: (entry: NewModel) => void;
}

type Step = 'type' | 'details';

const FIELD =
  'h-10 w-full rounded-md border border-border-default bg-surface-secondary px-3 text-sm text-text-primary outline-none placeholder:text-text-muted focus:border-accent-primary';

function Field({
  id,
  label,
  help,
  children,
}: {
  id: string;
  label: string;
  help: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium text-text-primary">
        {label}
      </label>
      {children}
      <p className="text-[11px] text-text-muted">{help}</p>
    </div>
  );
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/**
 * Keeps the keyboard inside the open dialog: focus starts in the panel (a field that takes it
 * keeps it) and comes back to it whenever a new `view` took the focused control away; Tab and
 * Shift+Tab wrap around its controls, focus that lands outside comes back, and Escape closes.
 */
function useModalFocus(
  panel: RefObject<HTMLElement | null>,
  open: boolean,
  view: unknown,
  onClose: () => void,
) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    if (open && panel.current && !panel.current.contains(document.activeElement)) {
      panel.current.focus();
    }
  }, [open, panel, view]);

  useEffect(() => {
    if (!open) return;
    const inside = (node: unknown) => node instanceof Node && !!panel.current?.contains(node);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== 'Tab' || !panel.current) return;
      const controls = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (controls.length === 0) return;
      const first = controls[0];
      const last = controls[controls.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !inside(active) || active === panel.current)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !inside(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!inside(event.target)) panel.current?.focus();
    };
    document.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
    };
  }, [open, panel]);
}

/**
 * The two-step add dialog. It stays mounted while closed and keeps its step and texts (the typed
 * key included) until an add succeeds.
 */
export function AddModelDialog({ open, onClose, onAdd }: AddModelDialogProps) {
  const [step, setStep] = useState<Step>('type');
  const [providerType, setProviderType] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [endpoint, setEndpoint] = useState('');
  const [revealed, setRevealed] = useState(false);
  const ids = useId();
  const provider = providerType === null ? undefined : getProvider(providerType);
  const panel = useRef<HTMLDivElement>(null);
  // Where the press that ends in a click began and ended. A click goes to the nearest element
  // that holds both ends, so a text selection dragged from a field out over the layer ends in a
  // click on the layer, as does a press on the layer released over the panel: neither closes.
  const press = useRef<{ down: EventTarget | null; up: EventTarget | null }>({
    down: null,
    up: null,
  });
  useModalFocus(panel, open, step, onClose);

  if (!open) return null;

  const choose = (id: string) => {
    setProviderType(id);
    setEndpoint(getProvider(id)?.defaultEndpoint ?? '');
    setName('');
    setApiKey('');
    setStep('details');
  };

  const add = () => {
    if (!provider) return;
    onAdd({
      name: name.trim(),
      providerType: provider.id,
      apiKey: apiKey.trim(),
      endpoint: endpoint.trim(),
    });
    setStep('type');
    setProviderType(null);
    setName('');
    setApiKey('');
    setEndpoint('');
    setRevealed(false);
    onClose();
  };

  const details = step === 'details' && provider !== undefined;

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      onPointerDown={(event) => {
        press.current = { down: event.target, up: null };
      }}
      onPointerUp={(event) => {
        press.current.up = event.target;
      }}
      onClick={(event) => {
        const { down, up } = press.current;
        press.current = { down: null, up: null };
        if (down === event.currentTarget && up === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        tabIndex={-1}
        className="w-full max-w-lg overflow-hidden rounded-xl bg-surface-elevated shadow-lg outline-none"
      >
        <div className="flex items-center justify-between border-b border-border-default px-6 py-4">
          <h2 id={`${ids}-title`} className="text-lg font-semibold text-text-primary">
            {details ? 'Configure Model' : 'Add Model'}
          </h2>
          <IconButton
            label="Close"
            icon={X}
            iconClassName="h-5 w-5"
            className="rounded-md p-1.5 hover:bg-surface-hover"
            onClick={onClose}
          />
        </div>

        {details ? (
          <>
            <div className="flex flex-col gap-4 px-6 py-5">
              <button
                type="button"
                onClick={() => {
                  setStep('type');
                  setProviderType(null);
                }}
                className="cursor-pointer self-start text-xs text-accent-primary hover:underline"
              >
                ← Back to provider selection
              </button>
              <Field
                id={`${ids}-name`}
                label="Model Name"
                help="A friendly name to identify this model in the app."
              >
                <input
                  id={`${ids}-name`}
                  type="text"
                  autoFocus
                  value={name}
                  onChange={(event) => setName(event.target.value)}
                  placeholder={`e.g. My ${provider.name} Model`}
                  className={FIELD}
                />
              </Field>
              <Field
                id={`${ids}-key`}
                label="API Key"
                help="Stored locally on your machine. Never sent anywhere except the provider endpoint."
              >
                <div className="relative">
                  <input
                    id={`${ids}-key`}
                    type={revealed ? 'text' : 'password'}
                    autoComplete="off"
                    spellCheck={false}
                    value={apiKey}
                    onChange={(event) => setApiKey(event.target.value)}
                    placeholder={provider.apiKeyPlaceholder}
                    className={`${FIELD} pr-10 font-mono`}
                  />
                  <div className="absolute inset-y-0 right-3 flex items-center">
                    <RevealButton
                      revealed={revealed}
                      onToggle={() => setRevealed((shown) => !shown)}
                      iconClassName="h-4 w-4"
                    />
                  </div>
                </div>
              </Field>
              <Field
                id={`${ids}-endpoint`}
                label="API Endpoint"
                help={`Default endpoint for ${provider.name}. Change this for self-hosted or proxy setups.`}
              >
                <input
                  id={`${ids}-endpoint`}
                  type="text"
                  spellCheck={false}
                  value={endpoint}
                  onChange={(event) => setEndpoint(event.target.value)}
                  placeholder="https://api.example.com/v1/transcribe"
                  className={`${FIELD} font-mono text-xs`}
                />
              </Field>
            </div>
            <div className="flex justify-end gap-3 border-t border-border-default px-6 py-4">
              <Button variant="secondary" onClick={onClose}>
                Cancel
              </Button>
              <Button variant="primary" disabled={name.trim() === ''} onClick={add}>
                <Plus className="h-4 w-4" aria-hidden="true" />
                Add Model
              </Button>
            </div>
          </>
        ) : (
          <div className="flex flex-col gap-3 px-6 py-5">
            <p className="mb-1 text-sm text-text-secondary">
              Choose a provider type for your model connection.
            </p>
            {PROVIDERS.map((option) => (
              <button
                key={option.id}
                type="button"
                onClick={() => choose(option.id)}
                className="group flex w-full cursor-pointer items-center gap-4 rounded-lg border border-border-default p-4 text-left hover:border-accent-primary hover:bg-accent-subtle"
              >
                <div
                  aria-hidden="true"
                  className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md bg-accent-muted text-sm font-bold text-accent-primary group-hover:bg-accent-primary group-hover:text-white"
                >
                  {option.name.charAt(0)}
                </div>
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-semibold text-text-primary">{option.name}</div>
                  <div className="mt-0.5 text-xs text-text-muted">{option.description}</div>
                </div>
                <Plus
                  className="h-4 w-4 text-text-muted group-hover:text-accent-primary"
                  aria-hidden="true"
                />
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
