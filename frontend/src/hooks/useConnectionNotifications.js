// System notifications and sounds on connect and disconnect: filled in with the
// notifications.
export function useConnectionNotifications(_connected, _selected) {}
