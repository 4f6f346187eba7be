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
