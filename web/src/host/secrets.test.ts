import { afterEach, describe, expect, it } from 'vitest';
import { deleteSecret, getSecret, listSecrets, setSecret } from './secrets';

type Reply = (command: string, args: Record<string, unknown>) => unknown;

function fakeBridge(reply: Reply) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  (globalThis as Record<string, unknown>).__TOLMI_HOST__ = {
    invoke: async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return reply(command, args ?? {});
    },
    invokeBytes: async () => null,
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__TOLMI_HOST__;
});

describe('the secrets requests', () => {
  it.each([
    {
      run: () => getSecret('id-1'),
      command: 'secrets.get',
      args: { id: 'id-1' },
      reply: 'k',
      result: 'k',
    },
    {
      run: () => getSecret('id-1'),
      command: 'secrets.get',
      args: { id: 'id-1' },
      reply: null,
      result: null,
    },
    {
      run: () => setSecret('id-1', ' k '),
      command: 'secrets.set',
      args: { id: 'id-1', secret: ' k ' },
      reply: null,
      result: undefined,
    },
    {
      run: () => deleteSecret('id-1'),
      command: 'secrets.delete',
      args: { id: 'id-1' },
      reply: null,
      result: undefined,
    },
    {
      run: () => listSecrets(),
      command: 'secrets.list',
      args: {},
      reply: ['a', 'b'],
      result: ['a', 'b'],
    },
  ])('$command answering $reply', async ({ run, command, args, reply, result }) => {
    const calls = fakeBridge(() => reply);
    expect(await run()).toEqual(result);
    expect(calls).toEqual([[command, args]]);
  });

  it.each([
    {
      run: () => getSecret('a'),
      reply: { secret: 'sk_leak' },
      error: 'secrets.get answered with something other than a text or null',
    },
    {
      run: () => getSecret('a'),
      reply: undefined,
      error: 'secrets.get answered with something other than a text or null',
    },
    {
      run: () => listSecrets(),
      reply: ['a', 3],
      error: 'secrets.list answered with something other than a list of texts',
    },
    {
      run: () => listSecrets(),
      reply: null,
      error: 'secrets.list answered with something other than a list of texts',
    },
  ])('refuses an unexpected reply without repeating it', async ({ run, reply, error }) => {
    fakeBridge(() => reply);
    await expect(run()).rejects.toThrow(new Error(error));
  });

  it("passes the host's error text on", async () => {
    fakeBridge(() => {
      throw new Error('secret service unavailable');
    });
    await expect(setSecret('a', 'k')).rejects.toThrow(new Error('secret service unavailable'));
  });
});
