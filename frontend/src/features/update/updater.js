// The shell's updater, as the update dialog and the settings page use it.
//
// checkForUpdate(): resolves null when the running version is current, else the update record
//   {rid, version, currentVersion, body, date}; rejects with the shell's error text when the
//   manifest cannot be fetched or read.
// downloadAndInstall(update, onEvent): downloads the record's package, verifies its signature and
//   runs the install step; onEvent is called in order with {event: 'Started', data: {contentLength}},
//   {event: 'Progress', data: {chunkLength}} (any number) and {event: 'Finished'}; resolves when the
//   install step returns, rejects with the error text. (On Windows the install step ends the
//   program; on Linux it rejects: updates are checked and downloaded there, not installed.)
// releaseUpdate(update): frees the shell's handle of a record that will not be installed.
import { invoke, openChannel } from '../../lib/native.js';

export const checkForUpdate = () => invoke('updater.check');

export async function downloadAndInstall(update, onEvent) {
  const channel = openChannel(onEvent);
  try {
    return await invoke('updater.download_and_install', { rid: update.rid, channel: channel.id });
  } finally {
    channel.close();
  }
}

export const releaseUpdate = (update) => invoke('resources.close', { rid: update.rid });
