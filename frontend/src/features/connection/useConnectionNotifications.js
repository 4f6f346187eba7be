import { useEffect, useRef } from 'react';
import { isPermissionGranted, requestPermission, sendNotification } from '../../lib/native.js';
import { playSound } from '../../lib/sounds.js';
import { readStored } from '../../lib/storage.js';

// Keeps printable ASCII and the accented Latin letters (U+00C0 to U+024F); every other UTF-16
// unit (Cyrillic, each half of an emoji, controls, line breaks) becomes a space, runs of
// white space become one, and the ends are trimmed. Replacement characters are dropped.
export function sanitizeNotificationText(text) {
  if (text === null || text === undefined || text === '') return '';
  return String(text)
    .replace(/\uFFFD/g, '')
    .replace(/[^\u0020-\u007E\u00C0-\u024F]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

// "Country - City - Name" of the selected server, leaving out what filters to nothing.
export function serverText(selected) {
  return [selected?.country, selected?.city, selected?.name]
    .map(sanitizeNotificationText)
    .filter((part) => part !== '')
    .join(' - ');
}

// The notification settings, read afresh at every change (the settings page writes them).
function notificationSettings() {
  return {
    sounds: readStored('soundNotifications'),
    notifications: readStored('notificationsEnabled'),
    connectNotifications: readStored('connectNotifications'),
  };
}

// The shell shows the notifications, so the shell's permission decides (the web view's own
// notification permission plays no part): asked first, then requested.
async function notificationsPermitted() {
  if ((await isPermissionGranted()) === true) return true;
  return (await requestPermission()) === 'granted';
}

// The sound and the notification for a new connection state. The sound starts first and
// is not waited for; the notification follows the settings and the permission.
async function announceConnection(connected, selected) {
  const settings = notificationSettings();
  if (settings.sounds) playSound(connected ? 'connect' : 'disconnect');
  if (!settings.notifications || !settings.connectNotifications) return;
  try {
    if (!(await notificationsPermitted())) return;
    const title = connected ? 'Nerolan Connected' : 'Nerolan Disconnected';
    const body = connected ? serverText(selected) || 'VPN connection established' : 'VPN connection closed';
    await sendNotification({ title, body });
  } catch (error) {
    console.error('Nerolan notification error:', error);
  }
}

const PROBLEM_TITLES = {
  no_link: ['Nerolan: No connection to the server', 'The VPN server does not answer'],
  error: ['Nerolan: The VPN connection ended', 'The VPN core stopped'],
};

// One notification that the tunnel carries nothing (KIND "no_link") or that the core ended
// on its own (KIND "error"), with the cause the core gives.
export async function notifyConnectionProblem(kind, cause) {
  if (!readStored('notificationsEnabled')) return;
  const [title, fallback] = PROBLEM_TITLES[kind] ?? PROBLEM_TITLES.error;
  try {
    if (!(await notificationsPermitted())) return;
    await sendNotification({ title, body: sanitizeNotificationText(cause) || fallback });
  } catch (error) {
    console.error('Nerolan notification error:', error);
  }
}

// Plays a sound and shows a system notification when the connection goes up or down; the
// state found at start and a change of the selected server alone announce nothing.
export function useConnectionNotifications(connected, selected) {
  const lastSeen = useRef(null);
  useEffect(() => {
    if (lastSeen.current === null) {
      lastSeen.current = connected;
      return;
    }
    if (lastSeen.current === connected) return;
    lastSeen.current = connected;
    announceConnection(connected, selected);
  }, [connected, selected]);
}
