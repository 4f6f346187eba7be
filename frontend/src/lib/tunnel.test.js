import { describe, expect, it } from 'vitest';
import { lastRelevantErrorLine } from './tunnel.js';

const at = (level, text) => `2026/12/17 19:40:01.123456 [${level}] [3012345] ${text}`;
const RETRY = 'app/proxyman/outbound: failed to process outbound traffic > proxy/vless/outbound: failed to find an available destination > common/retry: [';

describe('the cause of a dead tunnel in the core error log', () => {
  it.each([
    ['a wrong REALITY key', [at('Warning', `${RETRY}transport/internet/reality: REALITY: processed invalid connection] > common/retry: all retry attempts failed`)],
      'REALITY: processed invalid connection'],
    ['a stopped server, one error per retry', [at('Warning', `${RETRY}dial tcp 10.200.1.2:443: connect: connection refused dial tcp 10.200.1.2:443: connect: connection refused] > common/retry: all retry attempts failed`)],
      'dial tcp 10.200.1.2:443: connect: connection refused'],
    ['the last failure wins over older ones and over info lines', [
      at('Warning', 'transport/internet/tcp: failed to listen > old failure'),
      at('Warning', 'proxy/vless/outbound: failed to find an available destination > dial tcp: i/o timeout'),
      at('Info', 'proxy/vless/outbound: tunneling request to tcp:1.1.1.1:443'),
    ], 'dial tcp: i/o timeout'],
    ['no failure at all', [at('Info', 'core: Xray 1.260327.0 started')], ''],
    ['nothing', [], ''],
  ])('%s', (_, lines, cause) => {
    expect(lastRelevantErrorLine(lines.join('\n'))).toBe(cause);
  });

  it('keeps a very long cause short and reads Windows line ends', () => {
    const cause = lastRelevantErrorLine(`${at('Error', `x: failed ${'a'.repeat(500)}`)}\r\n`);
    expect(cause).toHaveLength(200);
    expect(cause.endsWith('…')).toBe(true);
  });
});
