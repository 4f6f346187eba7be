// Words of the connect button: { key: [russian, english] }.
export const CONNECT_BUTTON_TEXT = {
  buttonOn: ['ПОДКЛЮЧЕНО', 'CONNECTED'],
  buttonBusy: ['ПОДКЛЮЧЕНИЕ...', 'CONNECTING...'],
  buttonOff: ['ОТКЛЮЧЕНИЕ...', 'DISCONNECTING...'],
  buttonNoLink: ['НЕТ СВЯЗИ', 'NO LINK'],
  buttonIdle: ['ПОДКЛЮЧИТЬСЯ', 'CONNECT'],
};
