// The kill switch's texts on every page: { key: [russian, english] }. Each page shows three
// states: blocking in force (active), wanted but not in force (waiting or ready), off.
export const KILL_SWITCH_TEXT = {
  // The toggle card on the home page.
  killSwitchToggleLine: ['Блокирует интернет при разрыве VPN', 'Blocks internet if the VPN connection drops'],
  // The security page: the switch panel and its row among the checks.
  killSwitchDescription: ['Блокирует интернет при разрыве VPN соединения', 'Blocks internet if the VPN connection drops'],
  killSwitchActiveLine: ['Интернет будет заблокирован при разрыве VPN соединения', 'Internet will be blocked if the VPN connection drops'],
  killSwitchWaitingLine: ['Kill Switch включится при подключении VPN', 'Kill Switch engages when the VPN connects'],
  killSwitchOffLine: ['Kill Switch сейчас отключён', 'Kill Switch is currently disabled'],
  killSwitchCheckActive: ['Kill Switch активен', 'Kill Switch active'],
  killSwitchCheckReady: ['Kill Switch готов', 'Kill Switch ready'],
  killSwitchCheckOff: ['Kill Switch выключен', 'Kill Switch disabled'],
  // The row on the settings page.
  killSwitchRowActive: ['Windows Firewall · защита активна', 'Windows Firewall · protection active'],
  killSwitchRowWaiting: ['Включён · ожидает VPN-подключения', 'Enabled · waiting for VPN connection'],
  killSwitchRowOff: ['Блокировать интернет при разрыве VPN', 'Block internet if VPN drops'],
};
