import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { parseSubscription } from '../../lib/subscription.js';
import { installFakeBridge } from '../../test/fakeBridge.js';
import { useServerList } from './useServerList.js';

const LIST = parseSubscription('vless://a@one.example:1#One\nvless://b@two.example:2#Two\nvless://c@three.example:3#Three');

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

});
