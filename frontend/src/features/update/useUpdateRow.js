import { useCallback, useEffect, useRef, useState } from 'react';
import { checkForUpdate, releaseUpdate } from './updater.js';
import { errorText, installUpdate } from './progress.js';

// The settings page's update row: check by hand, then download and install.
// States: idle, checking, latest, available, downloading, installing, error. The row is made
// afresh at each visit of the page; a download under way goes on in the shell when it is left.

const IDLE = { state: 'idle', version: '', percent: 0, error: '' };
const WORKING = new Set(['checking', 'downloading', 'installing']);

function release(update) {
  if (update) releaseUpdate(update).catch(() => {});
}

export function useUpdateRow() {
  const [row, setRowState] = useState(IDLE);
  const current = useRef(IDLE);
  const record = useRef(null);
  const installing = useRef(false);
  const mounted = useRef(false);

  const setRow = useCallback((change) => {
    if (!mounted.current) return;
    current.current = { ...current.current, ...change };
    setRowState(current.current);
  }, []);

  const keep = useCallback((update) => {
    if (record.current && record.current !== update) release(record.current);
    record.current = update;
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (!installing.current) keep(null);
    };
  }, [keep]);

  const check = useCallback(async () => {
    if (WORKING.has(current.current.state)) return;
    setRow({ state: 'checking', percent: 0, error: '' });
    try {
      const update = await checkForUpdate();
      if (!mounted.current) {
        release(update);
        return;
      }
      keep(update ?? null);
      if (update) setRow({ state: 'available', version: String(update.version ?? '') });
      else setRow({ state: 'latest', version: '' });
    } catch (error) {
      console.error('NEROLAN UPDATE CHECK ERROR:', error);
      setRow({ state: 'error', error: errorText(error) });
    }
  }, [keep, setRow]);

  const install = useCallback(async () => {
    if (WORKING.has(current.current.state)) return;
    const update = record.current;
    if (!update) {
      await check();
      return;
    }
    installing.current = true;
    setRow({ state: 'downloading', percent: 0, error: '' });
    try {
      await installUpdate(update, {
        onProgress: ({ percent, finished }) => setRow(finished ? { percent, state: 'installing' } : { percent }),
        onInstalling: () => setRow({ state: 'installing' }),
      });
    } catch (error) {
      console.error('NEROLAN UPDATE INSTALL ERROR:', error);
      installing.current = false;
      setRow({ state: 'error', error: errorText(error) });
    }
  }, [check, setRow]);

  return { row, check, install };
}
