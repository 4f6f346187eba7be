// What the core's error log says about a tunnel that carries nothing.

const LEVEL = /\[(Warning|Error)\]/;
const CAUSE = /fail|error|refused|invalid|timeout|timed out|unreachable|reset|denied|no route/i;
const PREFIX = /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d(\.\d+)? \[\w+\] (\[\d+\] )?/;
const PACKAGE = /^([a-z0-9_-]+\/)+[a-z0-9_-]+: /i;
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

// The cause in one log line: the error the retries ran into when the line names one, else the
// innermost step of its chain, without the time stamp and the reporting package's path.
function causeOf(line) {
  const text = line.replace(PREFIX, '').trim();
  const retry = text.indexOf('retry: [');
  if (retry >= 0) {
    const inner = bracketed(text, retry + 'retry: '.length).trim();
    // The same error repeated once per attempt: keep the first.
    const first = inner.split(/ (?=dial |[a-z0-9_-]+\/[a-z0-9_/-]+: )/i)[0];
    return first.replace(PACKAGE, '');
  }
  const steps = text.split(' > ').map((step) => step.replace(PACKAGE, '').trim());
  return steps.filter((step) => CAUSE.test(step)).at(-1) ?? steps.at(-1);
}

// The last line of the error log (as xray_error_log answers it) that reports a failure, as
// its cause; empty text when no line does.
export function lastRelevantErrorLine(log) {
  const lines = String(log ?? '')
    .split(/\r?\n/)
    .filter((line) => LEVEL.test(line) && CAUSE.test(line));
  if (lines.length === 0) return '';
  const cause = causeOf(lines.at(-1));
  return cause.length > LIMIT ? `${cause.slice(0, LIMIT - 1)}…` : cause;
}
