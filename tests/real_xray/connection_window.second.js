// The second run of the connection window test: a new window while the first one's tunnel is
// still up. From the page's first moment it must never say "not connected": the connection is
// adopted, with its server on the home page and the security page.
const seen = [];
const look = () => {
  const home = $('.status-card')?.textContent ?? '';
  if (/Не подключено|Not connected/.test(home)) seen.push(home);
};
look();
const watch = new MutationObserver(look);
watch.observe(document.documentElement, { subtree: true, childList: true, characterData: true });
await signInIfAsked();
await until('the home page', () => $('.status-card'));
await until('connected', () => connected() && $('.status-card').classList.contains('connected'), 20000);
const home = $('.status-card').textContent;
const route = $('.selected-server-card').textContent;
const sidebar = $('.protect-card').textContent;
nav(1);
await until('the security page', () => $('.security-hero'));
const server = await until('the VPN server row', () => $$('.security-info-item').map((item) => item.textContent).find((t) => /VPN-сервер|VPN server/.test(t) && t.includes('Right')), 10000);
watch.disconnect();
nav(0);
await until('the home page', () => $('.status-card'));
// The button acts on the selected server, which is chosen once the stored subscription has
// been fetched again: only then is there something to press.
await until('the selected server', () => $('.premium-location-card.active'), 20000);
await press(false);
return { home, route, sidebar, server, notConnected: seen, alerts };
