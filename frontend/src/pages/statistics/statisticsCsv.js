// The statistics export: a CSV text built from the page's figures, saved where the user
// picks through the shell's save dialog.
import { save, writeTextFile } from '../../lib/native.js';

// First characters that a spreadsheet would read as the start of a formula (or that hide
// one behind white space): such a text cell gets a leading apostrophe, so it stays text.
const FORMULA_START = /^[=+\-@\t\r]/;
// A semicolon too: spreadsheets in locales such as Russian split rows on it.
const NEEDS_QUOTES = /[",;\n\r]/;

// One cell: a missing value is empty; a number is written in plain decimal; a text that
// could start a formula is defused; a text holding a quote, a comma, a semicolon or a line
// break is enclosed in quotes with its quotes doubled.
export function csvCell(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  let text = String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

const csvRow = (cells) => cells.map(csvCell).join(',');

// The whole file as text, starting with a byte-order mark; rows end with a line feed, the
// last one without. Labels are English whatever the interface language.
export function statisticsCsv({
  downloadedBytes,
  uploadedBytes,
  sessionSeconds,
  totalConnections,
  dailyTraffic,
  connectionHistory,
  formatBytes,
}) {
  const received = Math.max(0, Number(downloadedBytes) || 0);
  const sent = Math.max(0, Number(uploadedBytes) || 0);
  const rows = [
    ['Nerolan Statistics'],
    [],
    ['Summary'],
    ['Downloaded', formatBytes(received)],
    ['Uploaded', formatBytes(sent)],
    ['Total traffic', formatBytes(received + sent)],
    ['Total connections', totalConnections],
    ['Total session seconds', sessionSeconds],
    [],
    ['Daily traffic'],
    ['Date', 'Downloaded bytes', 'Uploaded bytes'],
    ...(dailyTraffic ?? []).map((day) => [day.date, day.downloadedBytes, day.uploadedBytes]),
    [],
    ['Connection history'],
    ['Server', 'Country', 'City', 'Connected at', 'Duration seconds'],
    ...(connectionHistory ?? []).map((record) => [
      record.server,
      record.country,
      record.city,
      record.connectedAt,
      record.durationSeconds,
    ]),
  ];
  return `\uFEFF${rows.map(csvRow).join('\n')}`;
}

// "nerolan-statistics-YYYY-MM-DD.csv" with the date in UTC.
export function defaultExportName(now = new Date()) {
  return `nerolan-statistics-${now.toISOString().slice(0, 10)}.csv`;
}

// Asks for a path and writes the file there; a cancelled dialog writes nothing. Answers
// whether a file was written; a failing dialog or write rejects.
export async function exportStatisticsCsv(figures, { title, now = new Date() } = {}) {
  const path = await save({ title, defaultPath: defaultExportName(now), filters: [{ name: 'CSV', extensions: ['csv'] }] });
  if (typeof path !== 'string' || path === '') return false;
  await writeTextFile(path, statisticsCsv(figures));
  return true;
}
