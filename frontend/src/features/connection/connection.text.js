// Words every page shows for the core's states other than connected and disconnected:
// { key: [russian, english] }.
export const CONNECTION_TEXT = {
  noLink: ['Нет связи с сервером', 'No connection to the server'],
  noLinkLine: ['Туннель поднят, но сервер не отвечает.', 'The tunnel is up, but the server does not answer.'],
  connecting: ['Подключение…', 'Connecting…'],
  connectingLine: ['Проверяем связь через туннель.', 'Checking the connection through the tunnel.'],
  disconnecting: ['Отключение…', 'Disconnecting…'],
  failed: ['Соединение прервано', 'Connection lost'],
  failedLine: ['Ядро VPN остановилось.', 'The VPN core stopped.'],
};

// The key of the word for PHASE in CONNECTION_TEXT; null for connected and disconnected,
// whose words each page has its own.
export function phaseWord(phase) {
  return { no_link: 'noLink', connecting: 'connecting', disconnecting: 'disconnecting', error: 'failed' }[phase] ?? null;
}

// The line under that word: the core's cause where it gives one.
export function phaseLine(phase, cause, t) {
  if (phase === 'no_link') return cause || t.noLinkLine;
  if (phase === 'error') return cause || t.failedLine;
  if (phase === 'connecting') return t.connectingLine;
  return null;
}

// The core words its own causes in Russian; in English they are said in English. The lines of
// the core's log, in English already, and any other text are shown as they are.
const CORE_CAUSES = [
  [/^Сервер (.+) не отвечает\.$/s, (m) => `The server ${m[1]} does not answer.`],
  [/^Запрос через туннель не прошёл: (.*)$/s, (m) => `The request through the tunnel failed: ${m[1]}`],
  [/^Запрос через туннель не прошёл\.$/, () => 'The request through the tunnel failed.'],
  [/^Xray завершился \((.*?)\)(.*)$/s, (m) => `Xray ended (${m[1] === 'причина неизвестна' ? 'cause unknown' : m[1]})${m[2]}`],
];

// CAUSE (the core's) in the language of LANGUAGE_MODE ('ru' or 'en').
export function causeIn(cause, languageMode) {
  if (!cause || languageMode !== 'en') return cause;
  for (const [form, english] of CORE_CAUSES) {
    const found = form.exec(cause);
    if (found) return english(found);
  }
  return cause;
}
