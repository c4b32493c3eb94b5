// Runs the fake cloud service on its own until SIGTERM or SIGINT; prints "fake cloud listening <url>" once
// it accepts connections.
//
//   node e2e/fake-cloud/main.mjs [--port N] [--host 127.0.0.1]
import { startFakeCloud } from './server.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};

const fake = await startFakeCloud({ port: Number(option('--port', '0')), host: option('--host', '127.0.0.1') });
console.log(`fake cloud listening ${fake.url}`);
const stop = () => fake.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
