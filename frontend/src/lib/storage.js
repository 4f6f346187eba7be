// The only module that touches the web view's local storage. A read that fails counts as
// absent; a write that fails is ignored (the value in memory stands).

function store() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStored(key) {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    store()?.setItem(key, value);
  } catch {
    // storage full or refused: the value in memory stands
  }
}

export function removeStored(key) {
  try {
    store()?.removeItem(key);
  } catch {
    // nothing to do
  }
}
