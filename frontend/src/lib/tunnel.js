// What the core's error log says about a tunnel that carries nothing.

const STAMP = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d)(?:\.(\d+))? \[(\w+)\] (?:\[\d+\] )?/;
const CAUSE = /fail|error|refused|invalid|timeout|timed out|unreachable|reset|denied|no route/i;
const PACKAGE = /^([a-z0-9_-]+\/)+[a-z0-9_-]+: /i;
const DIAL = /dial \w+ \S+: .+?(?=" | dial |"$|$)/;
const SLACK_MS = 1000;
const LIMIT = 200;

// The text between the "[" at START and its matching "]".
function bracketed(text, start) {
  let depth = 0;
  for (let i = start; i < text.length; i += 1) {
    if (text[i] === '[') depth += 1;
    else if (text[i] === ']' && (depth -= 1) === 0) return text.slice(start + 1, i);
  }
  return text.slice(start + 1);
}

// One line of the log: its time (local, as the core writes it), level and text.
function parse(line) {
  const stamp = STAMP.exec(line);
  if (!stamp) return { at: null, level: '', text: line.trim() };
  const [, year, month, day, hour, minute, second, fraction = '0'] = stamp;
  const at = new Date(+year, month - 1, +day, +hour, +minute, +second, +fraction.padEnd(3, '0').slice(0, 3)).getTime();
  return { at, level: stamp[8], text: line.slice(stamp[0].length).trim() };
}

// A line that reports a failure: a warning or an error, or an informational line that names one.
function relevant({ level, text }) {
  if (level === 'Warning' || level === 'Error') return true;
  return level === 'Info' && CAUSE.test(text);
}

// The cause in one line: the error its retries ran into when it names one, else its chain;
// of that chain the innermost step that names a failure, without the reporting package's
// path, and of a failed dial only the dial itself (once, though every attempt repeats it).
function causeOf(text) {
  const retry = text.indexOf('retry: [');
  const chain = retry >= 0 ? bracketed(text, retry + 'retry: '.length) : text;
  const steps = chain.split(' > ').map((step) => step.trim().replace(PACKAGE, ''));
  const step = steps.filter((candidate) => CAUSE.test(candidate)).at(-1) ?? steps.at(-1);
  return DIAL.exec(step)?.[0] ?? step;
}

// The last line of the error log (as xray_error_log answers it) that reports a failure, as
// its cause; with SINCE (a time in ms), only lines written since then (a second's slack)
// count. Empty text when no line does.
export function lastRelevantErrorLine(log, since = null) {
  const lines = String(log ?? '')
    .split(/\r?\n/)
    .map(parse)
    .filter((line) => relevant(line) && (since === null || line.at === null || line.at >= since - SLACK_MS));
  if (lines.length === 0) return '';
  const cause = causeOf(lines.at(-1).text);
  return cause.length > LIMIT ? `${cause.slice(0, LIMIT - 1)}…` : cause;
}
