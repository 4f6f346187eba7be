// The connect and disconnect sounds. WebKitGTK refuses to play media straight from the
// program's own URL scheme, so each file is fetched once into a Blob and played from its
// blob: URL (kept for the life of the page).
import connectSound from '../assets/nerolan-connect.wav';
import disconnectSound from '../assets/nerolan-disconnect.wav';

const SOUND_VOLUME = 0.55;
export const SOUND_FILES = { connect: connectSound, disconnect: disconnectSound };

const blobUrls = new Map();

function blobUrl(file) {
  if (!blobUrls.has(file)) {
    const loading = fetch(file)
      .then((response) => {
        if (!response.ok) throw new Error(`${file}: HTTP ${response.status}`);
        return response.blob();
      })
      .then((blob) => URL.createObjectURL(blob));
    // A failed load is tried again next time.
    loading.catch(() => blobUrls.delete(file));
    blobUrls.set(file, loading);
  }
  return blobUrls.get(file);
}

// Starts the sound "connect" or "disconnect" and answers the playing element once playback
// has begun, or null when it could not (the failure goes to the console as a warning).
export async function playSound(kind) {
  let audio;
  try {
    audio = new Audio(await blobUrl(SOUND_FILES[kind]));
    audio.volume = SOUND_VOLUME;
  } catch (error) {
    console.warn('Nerolan sound error:', error);
    return null;
  }
  try {
    await audio.play();
    return audio;
  } catch (error) {
    console.warn('Nerolan sound playback failed:', error);
    return null;
  }
}

// For tests: forget the loaded sounds.
export function forgetLoadedSounds() {
  blobUrls.clear();
}
