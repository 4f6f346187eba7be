import { useCallback, useState } from 'react';
import { readStored, writeStored } from '../../lib/storage.js';

// The settings the page keeps itself. Others read them from storage at their own
// moments: the close button at each click, the notifications at each change of the
// connection. Read afresh at each mount of the page; each change is stored at once.
const OWN = ['minimizeToTray', 'notificationsEnabled', 'soundNotifications', 'connectNotifications'];

export const OWN_DEFAULTS = {
  minimizeToTray: true,
  notificationsEnabled: true,
  soundNotifications: false,
  connectNotifications: true,
};

export function useOwnSettings() {
  const [values, setValues] = useState(() => Object.fromEntries(OWN.map((name) => [name, readStored(name)])));

  const flip = useCallback(
    (name) => {
      const next = !values[name];
      writeStored(name, next);
      setValues((values) => ({ ...values, [name]: next }));
    },
    [values],
  );

  const resetOwn = useCallback(() => {
    for (const name of OWN) writeStored(name, OWN_DEFAULTS[name]);
    setValues({ ...OWN_DEFAULTS });
  }, []);

  return { ...values, flip, resetOwn };
}
