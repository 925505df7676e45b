// `npm run stand-in`: the provider stand-in for trying every provider type by hand. It prints its
// address, the key it accepts and the endpoint to paste into a model entry of each type, then logs
// every request with its verdict until it is stopped (Ctrl+C).
//
//   npm run stand-in -- [--port <n>] [--key <api key>]
import { parseArgs } from 'node:util';
import { PROVIDER_IDS, startProviderStandIn, type ProviderId, type SeenRequest } from './server';

const NAMES: Record<ProviderId, string> = {
  elevenlabs: 'ElevenLabs',
  openai: 'OpenAI',
  deepgram: 'Deepgram',
  assemblyai: 'AssemblyAI',
  custom: 'Custom',
};

function describeRequest(request: SeenRequest): string {
  const where = request.provider ? `${request.provider} ${request.path}` : request.path;
  const problems = request.problems.length > 0 ? `: ${request.problems.join('; ')}` : '';
  return `${request.status} ${request.method} ${where}${problems}`;
}

async function main() {
  const { values } = parseArgs({
    options: { port: { type: 'string', default: '0' }, key: { type: 'string' } },
  });
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`--port takes a port number from 0 to 65535, not "${values.port}"`);
  }
  const standIn = await startProviderStandIn({
    port,
    apiKey: values.key,
    onRequest: (request) => {
      console.log(describeRequest(request));
      // A session by hand can run for hours: keep no bodies once they are logged.
      standIn.reset();
    },
  });

  const width = Math.max(...Object.values(NAMES).map((name) => name.length));
  console.log(`Provider stand-in listening at ${standIn.url}`);
  console.log(`API key every provider accepts: ${standIn.apiKey}`);
  console.log('Endpoints for Settings (Add Model, API Endpoint):');
  for (const id of PROVIDER_IDS)
    console.log(`  ${NAMES[id].padEnd(width)}  ${standIn.endpoint(id)}`);
  console.log('Requests are logged below; Ctrl+C stops the stand-in.');

  // The stand-in never holds a process open by itself; this one lives until it is stopped.
  const alive = setInterval(() => undefined, 1 << 30);
  const stop = () => {
    clearInterval(alive);
    void standIn.stop().then(() => process.exit(0));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((error: unknown) => {
  console.error(error instanceof Error ? error.message : error);
  process.exit(1);
});
