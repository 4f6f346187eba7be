import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { parseSubscription } from '../lib/subscription.js';
import { deferred, fail, installFakeBridge } from '../test/fakeBridge.js';
import { useServerList } from './useServerList.js';

const LIST = parseSubscription('vless://a@one.example:1#One\nvless://b@two.example:2#Two\nvless://c@three.example:3#Three');
const OTHER = parseSubscription('vless://z@zed.example:9#Zed');

let bridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe('server list', () => {
  it('selection is derived from the list and stored as the last server', () => {
    window.localStorage.setItem('nerolan:lastServerId', LIST[1].id);
    const { result } = renderHook(() => useServerList());
    expect(result.current.selected).toBeNull();
    act(() => result.current.setServers(LIST));
    expect(result.current.selected).toBe(LIST[1]);
    act(() => result.current.selectServer(LIST[2].id));
    expect(window.localStorage.getItem('nerolan:lastServerId')).toBe(LIST[2].id);
    expect(result.current.selected).toBe(LIST[2]);
  });

  it('favourites toggle and append at the end of the stored list', () => {
    window.localStorage.setItem('nerolan:favoriteServers', '{"not":"a list"}');
    const { result } = renderHook(() => useServerList());
    expect(result.current.favoriteServerIds).toEqual([]);
    for (const id of ['a', 'b', 'a', 'a']) act(() => result.current.toggleFavoriteServer(id));
    expect(result.current.favoriteServerIds).toEqual(['b', 'a']);
    expect(window.localStorage.getItem('nerolan:favoriteServers')).toBe('["b","a"]');
  });

  it('probes every server at once and fills the pings when all have answered', async () => {
    const slow = deferred();
    bridge.answer('ping_server', (args) => (args.port === 1 ? 42 : args.port === 2 ? fail('timeout') : slow));
    const { result } = renderHook(() => useServerList());
    act(() => result.current.setServers(LIST));
    let done;
    act(() => {
      done = result.current.refreshPings(LIST);
    });
    expect(bridge.callsOf('ping_server')).toEqual([
      { address: 'one.example', port: 1 },
      { address: 'two.example', port: 2 },
      { address: 'three.example', port: 3 },
    ]);
    await act(async () => {});
    expect(result.current.servers).toBe(LIST);
    slow.resolve(null);
    await act(() => done);
    expect(result.current.servers.map((entry) => entry.ping)).toEqual([42, null, null]);
    expect(result.current.servers[0]).toMatchObject({ id: LIST[0].id, name: 'One' });
  });

  it.each([
    ['replaced by another list', (current) => current.setServers(OTHER), OTHER],
    ['emptied', (current) => current.setServers([]), []],
  ])('answers for a list that was %s meanwhile are dropped', async (_, change, shown) => {
    const held = deferred();
    bridge.answer('ping_server', held);
    const { result } = renderHook(() => useServerList());
    act(() => result.current.setServers(LIST));
    let done;
    act(() => {
      done = result.current.refreshPings(LIST);
    });
    act(() => change(result.current));
    held.resolve(7);
    await act(() => done);
    expect(result.current.servers).toEqual(shown);
  });
});
