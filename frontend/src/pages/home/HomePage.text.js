export const HOME_TEXT = {
  connect: ['ПОДКЛЮЧИТЬСЯ', 'CONNECT'],
  disconnect: ['ОТКЛЮЧИТЬСЯ', 'DISCONNECT'],
  busy: ['ПОДОЖДИТЕ', 'PLEASE WAIT'],
};
