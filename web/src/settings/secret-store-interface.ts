/**
 * Where API keys are kept, one under each model entry's id: the host's credential store inside the
 * host, an encrypted IndexedDB store in a plain browser. Every operation may fail by rejecting.
 */
export interface SecretStore {
  get(id: string): Promise<string | null>;
  set(id: string, secret: string): Promise<void>;
  remove(id: string): Promise<void>;
  /** The ids this profile has stored a key under. */
  list(): Promise<string[]>;
}
