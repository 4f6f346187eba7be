import { useCallback, useEffect, useRef, useState } from 'react';
import { connectionState } from '../../lib/commands.js';
import { onShellEvent } from '../../lib/native.js';
import { useMounted } from '../../hooks/useMounted.js';
import { UNKNOWN_STATE, laterState } from './connectionState.js';

// The core's state of the connection: asked once when the hook starts, then taken from every
// "connection-state" event; `refresh()` asks again (after each of the page's own operations,
// so that what shows never rests on the order in which an answer and an event arrive). An
// object older than the one held is ignored. `ready` settles once the first ask has ended.
export function useCoreState() {
  const [core, setCore] = useState(UNKNOWN_STATE);
  const coreRef = useRef(UNKNOWN_STATE);
  const mounted = useMounted();

  const take = useCallback(
    (value) => {
      const next = laterState(coreRef.current, value);
      if (next === coreRef.current) return;
      coreRef.current = next;
      if (mounted.current) setCore(next);
    },
    [mounted],
  );

  const refresh = useCallback(
    () =>
      connectionState().then(take, (error) => {
        console.error('CONNECTION STATE ERROR:', error);
      }),
    [take],
  );

  const ready = useRef(null);
  if (ready.current === null) {
    let settle;
    ready.current = { promise: new Promise((resolve) => (settle = resolve)), settle, asked: false };
  }

  useEffect(() => {
    const stop = onShellEvent('connection-state', take);
    if (!ready.current.asked) {
      ready.current.asked = true;
      refresh().then(ready.current.settle);
    }
    return stop;
  }, [take, refresh]);

  const stateNow = useCallback(() => coreRef.current, []);
  const whenReady = useCallback(() => ready.current.promise.then(() => coreRef.current), []);
  return { core, stateNow, refresh, whenReady };
}
