// Starts the proxy binary named by MORVEL_PROXY_BINARY on a free loopback port with an inline
// configuration, waits until /health answers, and stops it again by its own process handle.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { startMockUpstream } from './mock-upstream.js';

const START_TIMEOUT_MS = 10_000;
const STOP_TIMEOUT_MS = 5_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Two pass-through endpoints (the second relays streams and forwards the client's other request
// keys) and two inline-tool endpoints (the second finds tags across the events of a stream), all
// served by the same mock upstream.
export function mockConfig(upstreamUrl) {
  return {
    profiles: { streamed: { toolFormatProfile: { streamedToolCalls: 'across-events' } } },
    endpoints: [
      { id: 'pass', upstreamUrl, adapter: 'openai-pass-through', models: [{ id: 'mock-pass' }] },
      {
        id: 'relay', upstreamUrl, adapter: 'openai-pass-through', relayStreams: true, forwardExtraKeys: true,
        models: [{ id: 'mock-relay' }],
      },
      { id: 'inline', upstreamUrl, adapter: 'inline-xml-tools', models: [{ id: 'mock-inline' }] },
      {
        id: 'streamed', upstreamUrl, adapter: 'inline-xml-tools', adapterProfile: 'streamed',
        models: [{ id: 'mock-streamed' }],
      },
    ],
  };
}

export async function startProxy(config) {
  const binary = process.env.MORVEL_PROXY_BINARY;
  if (!binary) throw new Error('MORVEL_PROXY_BINARY is not set: give the path of the proxy binary');
  const port = await freePort();
  const child = spawn(binary, [], {
    env: { ...process.env, AI_MORVEL_PORT: String(port), AI_MORVEL_CONFIG: JSON.stringify(config), NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let exitInfo = null;
  exited.then((info) => { exitInfo = info; });
  // A test process that ends early (a timeout, an uncaught error) still takes its proxy with it.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  exited.then(() => process.off('exit', killOnExit));
  child.once('error', (err) => { output += `\nspawn failed: ${err.message}`; exitInfo ??= { code: null }; });

  const baseUrl = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    if (exitInfo) throw new Error(`proxy exited during start-up (${JSON.stringify(exitInfo)}):\n${output}`);
    try {
      const res = await fetch(`${baseUrl}/health`, { signal: AbortSignal.timeout(1000) });
      if (res.ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`proxy did not answer /health within ${START_TIMEOUT_MS} ms:\n${output}`);
    }
    await sleep(50);
  }

  return {
    baseUrl,
    output: () => output,
    async stop() {
      if (exitInfo) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}

// The mock upstream and the proxy in front of it, for one test file.
export async function startStack() {
  const mock = await startMockUpstream();
  try {
    const proxy = await startProxy(mockConfig(mock.url));
    return { mock, proxy, async stop() { await proxy.stop(); await mock.close(); } };
  } catch (err) {
    await mock.close();
    throw err;
  }
}
