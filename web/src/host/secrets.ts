/**
 * The host's protected storage for API keys (the platform's credential store for the user), one
 * secret under each model entry's id. Requests and replies:
 *   secrets.get    {id}          → the secret text, or null when none is stored under id
 *   secrets.set    {id, secret}  → null
 *   secrets.delete {id}          → null, also when nothing is stored under id
 *   secrets.list   {}            → the ids that hold a secret, as a list of texts
 * Loaded on first use, inside the host only.
 */
import { invoke } from './core';

function unexpectedReply(command: string, expected: string): Error {
  // The reply itself stays out of the message: it may be a secret.
  return new Error(`${command} answered with something other than ${expected}`);
}

export async function getSecret(id: string): Promise<string | null> {
  const reply = await invoke('secrets.get', { id });
  if (reply === null) return null;
  if (typeof reply !== 'string') throw unexpectedReply('secrets.get', 'a text or null');
  return reply;
}

export async function setSecret(id: string, secret: string): Promise<void> {
  await invoke('secrets.set', { id, secret });
}

export async function deleteSecret(id: string): Promise<void> {
  await invoke('secrets.delete', { id });
}

export async function listSecrets(): Promise<string[]> {
  const reply = await invoke('secrets.list', {});
  if (!Array.isArray(reply) || !reply.every((id) => typeof id === 'string')) {
    throw unexpectedReply('secrets.list', 'a list of texts');
  }
  return reply;
}

/** The four requests in the shape the settings store's secret store takes. */
export const hostSecretStore = {
  get: getSecret,
  set: setSecret,
  remove: deleteSecret,
  list: listSecrets,
};
