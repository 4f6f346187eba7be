// Byte counts and speeds as short texts. The units are the same in both languages.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// Steps of 1024 up to "GB"; negative or non-numeric input counts as 0. `toFixed` rounds
// half up on the exact value, and the separator is always a point.
export function formatBytes(bytes) {
  const value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (value >= GB) return `${(value / GB).toFixed(2)} GB`;
  if (value >= MB) return `${(value / MB).toFixed(1)} MB`;
  if (value >= KB) return `${(value / KB).toFixed(1)} KB`;
  return `${Math.round(value)} B`;
}

// A speed in Mbit/s with exactly two decimals, without its unit.
export function formatMbps(mbps) {
  return (Number.isFinite(mbps) && mbps > 0 ? mbps : 0).toFixed(2);
}
