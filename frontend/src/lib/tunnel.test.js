import { describe, expect, it } from 'vitest';
import { lastRelevantErrorLine } from './tunnel.js';

// Lines as the real core (v1.260327.0) wrote them in the real tunnel test, with a wrong
// REALITY key and with a stopped server.
const WRONG_KEY = [
  '2026/12/17 19:33:24.842669 [Error] [3456520264] transport/internet/reality: REALITY: received real certificate (potential MITM or redirection)',
  '2026/12/17 19:33:26.859998 [Info] [3456520264] app/proxyman/outbound: app/proxyman/outbound: failed to process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: [transport/internet/reality: REALITY: processed invalid connection] > common/retry: all retry attempts failed',
];
const STOPPED = [
  '2026/12/17 19:33:30.789281 [Info] [307968320] transport/internet/grpc: creating connection to tcp:198.18.1.1:9443',
  '2026/12/17 19:33:30.979268 [Debug] [307968320] transport/internet: dialing to tcp:198.18.1.1:9443',
  '2026/12/17 19:33:31.168373 [Info] [307968320] app/proxyman/outbound: app/proxyman/outbound: failed to process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: [transport/internet/grpc: failed to dial gRPC > transport/internet/grpc: Cannot dial gRPC > rpc error: code = Unavailable desc = connection error: desc = "transport: Error while dialing: dial tcp 198.18.1.1:9443: connect: connection refused"] > common/retry: all retry attempts failed',
  '2026/12/17 19:33:31.761243 [Debug] app/log: Logger closing',
];
const at = (clock) => new Date(2026, 11, 17, ...clock.split(':').map(Number)).getTime();

describe('the cause of a dead tunnel in the core error log', () => {
  it.each([
    ['a wrong REALITY key, once the retries gave up', WRONG_KEY, 'REALITY: processed invalid connection'],
    ['a wrong REALITY key, while it still retries', WRONG_KEY.slice(0, 1), 'REALITY: received real certificate (potential MITM or redirection)'],
    ['a stopped server behind gRPC', STOPPED, 'dial tcp 198.18.1.1:9443: connect: connection refused'],
    ['a stopped server, one error per retry',
      ['2026/12/17 19:40:01.123456 [Warning] [1] app/proxyman/outbound: failed to process outbound traffic > common/retry: [dial tcp 10.200.1.2:443: connect: connection refused dial tcp 10.200.1.2:443: connect: connection refused] > common/retry: all retry attempts failed'],
      'dial tcp 10.200.1.2:443: connect: connection refused'],
    ['no failure at all', STOPPED.filter((line) => !line.includes('refused')), ''],
    ['nothing', [], ''],
  ])('%s', (_, lines, cause) => {
    expect(lastRelevantErrorLine(lines.join('\n'))).toBe(cause);
  });

  it('counts only what was written since the check began, with a second of slack', () => {
    const log = [...WRONG_KEY, ...STOPPED].join('\r\n');
    expect(lastRelevantErrorLine(log, at('19:33:29'))).toBe('dial tcp 198.18.1.1:9443: connect: connection refused');
    expect(lastRelevantErrorLine(WRONG_KEY.join('\n'), at('19:33:29'))).toBe('');
    expect(lastRelevantErrorLine(WRONG_KEY.join('\n'), at('19:33:27.5'))).toBe('REALITY: processed invalid connection');
  });

  it('keeps a very long cause short', () => {
    const cause = lastRelevantErrorLine(`2026/12/17 19:40:01.123456 [Error] x/y: failed ${'a'.repeat(500)}`);
    expect(cause).toHaveLength(200);
    expect(cause.endsWith('…')).toBe(true);
  });
});
