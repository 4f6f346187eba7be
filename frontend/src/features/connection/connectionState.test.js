import { causeIn } from './connection.text.js';
import { describe, expect, it } from 'vitest';
import { coreState } from '../../test/fakeBridge.js';
import { UNKNOWN_STATE, entryOfServer, laterState, readState } from './connectionState.js';

const at = (sequence, change = {}) => coreState({ sequence, ...change });

describe('the core state the page keeps', () => {
  it.each([
    ['a newer object replaces the one held', at(3), at(4, { state: 'connected' }), 4],
    ['an older one is ignored', at(5, { state: 'connected' }), at(4, { state: 'disconnected' }), 5],
    ['the same sequence again is ignored', at(5, { state: 'connected' }), at(5, { state: 'error' }), 5],
    ['the first answer replaces what the page assumed', UNKNOWN_STATE, at(0), 0],
    ['an unknown state word is no state', at(2), at(9, { state: 'up' }), 2],
    ['an object without a sequence is no state', at(2), { ...at(9), sequence: undefined }, 2],
    ['nothing at all is no state', at(2), null, 2],
  ])('%s', (_, held, arriving, kept) => {
    expect(laterState(readState(held) ?? held, arriving).sequence).toBe(kept);
  });

  it('reads missing or malformed fields as absent, never as protection', () => {
    expect(readState({ state: 'no_link', sequence: 3, server: { address: 'a.example', port: '443' }, cause: '', killSwitch: { active: 'yes' } })).toEqual({
      state: 'no_link',
      server: { name: '', address: 'a.example', port: 443 },
      cause: null,
      publicIp: null,
      killSwitch: { wanted: false, active: false, error: null },
      sequence: 3,
    });
  });
});

describe('the entry of the server the tunnel runs to', () => {
  const entry = (id, name, address, port) => ({ id, name, profile: { address, port } });
  const list = [entry('a', 'Frankfurt', 'one.example', 443), entry('b', 'Paris', 'two.example', 443), entry('c', 'Paris 2', 'two.example', 443)];
  it.each([
    ['by address and port', { name: 'renamed', address: 'one.example', port: 443 }, 'a'],
    ['by name among entries sharing address and port', { name: 'Paris 2', address: 'two.example', port: 443 }, 'c'],
    ['another port is another server', { name: 'Frankfurt', address: 'one.example', port: 8443 }, null],
  ])('%s', (_, server, id) => {
    const found = entryOfServer(list, server);
    expect(found.id).toBe(id);
    if (id === null) expect(found).toMatchObject({ name: 'Frankfurt', profile: { address: 'one.example', port: 8443 } });
  });
});

describe("the core's own causes in the page's language", () => {
  it.each([
    ['Сервер 203.0.113.6:443 не отвечает.', 'The server 203.0.113.6:443 does not answer.'],
    ['Запрос через туннель не прошёл: operation timed out', 'The request through the tunnel failed: operation timed out'],
    ['Запрос через туннель не прошёл.', 'The request through the tunnel failed.'],
    ['Xray завершился (signal 9): device lost', 'Xray ended (signal 9): device lost'],
    ['Xray завершился (причина неизвестна).', 'Xray ended (cause unknown).'],
    ['dial tcp 198.18.1.1:9443: connect: connection refused', 'dial tcp 198.18.1.1:9443: connect: connection refused'],
    [null, null],
  ])('%s', (cause, english) => {
    expect(causeIn(cause, 'en')).toBe(english);
    expect(causeIn(cause, 'ru')).toBe(cause);
  });
});
