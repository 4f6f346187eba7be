// Texts of AccountCard: { key: [russian, english] }.
export const ACCOUNT_TEXT = {
  title: ['АККАУНТ', 'ACCOUNT'],
  signOut: ['Выйти из аккаунта', 'Sign out'],
  signOutLine: ['Вернуться на экран входа Nerolan', 'Return to the Nerolan sign-in screen'],
};
