export const SIDEBAR_TEXT = {
  unlimited: ['Безлимитная защита', 'Unlimited protection'],
  maxSpeed: ['и максимальная скорость', 'and maximum speed'],
  managePlan: ['Управление планом', 'Manage plan'],
  protectionOn: ['Защита активна', 'Protection active'],
  protectionOff: ['Защита выключена', 'Protection disabled'],
  internetProtected: ['Интернет защищён', 'Internet protected'],
  internetUnprotected: ['Интернет не защищён', 'Internet unprotected'],
};
