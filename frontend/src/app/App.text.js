export const APP_TEXT = {
  checkingAccount: ['Проверяем аккаунт...', 'Checking account...'],
  dismiss: ['Скрыть', 'Dismiss'],
};
