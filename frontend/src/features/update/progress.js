import { downloadAndInstall } from './updater.js';
import { relaunch } from '../../lib/native.js';

// Progress of one download-and-install, shared by the start-up dialog and the settings row.
//
// { expected, received, percent, finished }: `expected` is the announced size (0 when the
// shell announced none), `received` the bytes so far, `percent` 0..100.

export const progressStart = () => ({ expected: 0, received: 0, percent: 0, finished: false });

const byteCount = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

// received / expected × 100, rounded half up and capped at 100. Computed on whole numbers
// so that an exact half (29 of 200 bytes: 14.5 %) is not lost to a floating-point 14.4999.
export function percentOf(received, expected) {
  if (!(expected > 0)) return 0;
  const rounded = Math.floor((200 * received + expected) / (2 * expected));
  return Math.min(100, rounded);
}

// The progress after one event of the shell's channel; an unknown event changes nothing.
export function nextProgress(progress, message) {
  switch (message?.event) {
    case 'Started':
      return { expected: byteCount(message.data?.contentLength), received: 0, percent: 0, finished: false };
    case 'Progress': {
      const received = progress.received + byteCount(message.data?.chunkLength);
      const percent = progress.expected > 0 ? percentOf(received, progress.expected) : progress.percent;
      return { ...progress, received, percent };
    }
    case 'Finished':
      return { ...progress, percent: 100, finished: true };
    default:
      return progress;
  }
}

// The text form of a failure: an error's message, anything else as text.
export const errorText = (error) => (error instanceof Error ? error.message : String(error));

// Downloads and installs `update`, reporting each progress to `onProgress`, then calls
// `onInstalling` and asks the shell to restart the program. Rejects with the first failure
// of the download, the install or the restart.
export async function installUpdate(update, { onProgress, onInstalling }) {
  let progress = progressStart();
  await downloadAndInstall(update, (message) => {
    progress = nextProgress(progress, message);
    onProgress(progress);
  });
  onInstalling();
  await relaunch();
}
