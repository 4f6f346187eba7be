// Byte and figure formatting for the pages: `formatBytes` fills this module with the
// traffic polling.
export function formatBytes(bytes) {
  return `${Number(bytes) || 0} B`;
}
