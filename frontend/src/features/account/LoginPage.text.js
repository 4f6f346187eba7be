// Texts of LoginPage: { key: [russian, english] }.
export const SIGNIN_TEXT = {
  heading: ['С возвращением', 'Welcome back'],
  subtitle: ['Войдите в аккаунт, чтобы получить доступ к защищённой сети Nerolan.', 'Sign in to access the protected Nerolan network.'],
  loginLabel: ['Логин', 'Username'],
  loginPlaceholder: ['Введите логин', 'Enter username'],
  passwordLabel: ['Пароль', 'Password'],
  passwordPlaceholder: ['Введите пароль', 'Enter password'],
  stay: ['Не выходить из аккаунта', 'Keep me signed in'],
  submit: ['Войти', 'Sign in'],
  submitting: ['Выполняем вход...', 'Signing in...'],
  divider: ['НЕТ АККАУНТА?', 'NO ACCOUNT?'],
  createAccount: ['Создать аккаунт', 'Create account'],
  note: ['Защищённая авторизация', 'Secure authorization'],
};
