// The first run of the connection window test (tests/real_xray/connection_window.sh runs it after
// page_helpers and the constant `link`, the subscription's address). Each state the core reports
// is awaited on the page; the shell side does what breaks the connection at each step and writes
// the moment it did so to $WORK/steps/NAME.at (milliseconds since the epoch), so that the time
// until the page's word is measured from the fault itself.
const text = (selector) => $(selector)?.textContent ?? '';
const phaseIs = (name) => $('.status-card')?.classList.contains(name) ?? false;
const noLink = () => phaseIs('no-link');
const failed = () => phaseIs('failed');
// The sidebar's card stays marked connected while the tunnel is up without a link.
const linked = () => connected() && !noLink();
const pages = () => ({ home: text('.status-card'), sidebar: text('.protect-card'), at: Date.now() });
const homePage = async () => { nav(0); await until('the home page', () => $('.status-card')); };
const securityHero = async () => {
  nav(1);
  const hero = await until('the security page', () => $('.security-hero'));
  await painted();
  return hero.textContent;
};
// Whether the page ever called the connection protected while the observer ran.
let claimed = [];
const claims = new MutationObserver(() => {
  const home = text('.status-card');
  if (/Соединение защищено|Connection protected/.test(home)) claimed.push(home);
});
const watchClaims = () => { claimed = []; claims.observe(document.body, { subtree: true, childList: true, characterData: true }); };
const stopClaims = () => { claims.disconnect(); return claimed; };
// Connects while the server is silent: connecting, then no link with the core's cause, never
// protected. Answers the texts seen and how long the press took to reach no link.
const silentConnect = async (lang) => {
  await step('silence');
  watchClaims();
  const pressed = Date.now();
  $('.connect-button').click();
  await until('connecting', () => phaseIs('connecting') || /Подключение…|Connecting…/.test(text('.status-card')), 20000, 20);
  const connecting = pages();
  await step(lang + '-connecting');
  await until('no connection to the server', noLink, 25000);
  const down = { ...pages(), ms: Date.now() - pressed, claimed: stopClaims() };
  await step(lang + '-no-link');
  return { connecting, down };
};
const english = async () => {
  nav(3);
  (await until('the language select', () => $('.nero-select-trigger'))).click();
  [...(await until('the language menu', () => $('.nero-select-menu'))).querySelectorAll('button')].find((b) => b.textContent === 'English').click();
  await until('English', () => $('.settings-premium-heading h1').textContent === 'Settings');
  await homePage();
};

await signInIfAsked();
nav(3);
type(await until('the link box', () => $('.settings-subscription-controls input')), link);
$('.settings-subscription-controls .primary').click();
await until('the server', () => $$('.premium-location-card').length === 1);
$$('.premium-location-card')[0].click();
await until('the selection', () => $$('.premium-location-card')[0].classList.contains('active'));
await homePage();

// A silent server at the connect; its answers come back (the shell's step) and it recovers.
const ru = await silentConnect('ru');
await until('connected once the server answers', linked, 20000);
const recovered = pages();
await step('ru-connected');

// The server killed while pages load through the tunnel, then started again.
await step('kill-server');
await until('no connection to the killed server', noLink, 20000);
const killed = pages();
await step('start-server');
await until('connected with the server back', linked, 20000);
const back = pages();

// The program's own core killed while connected.
await step('kill-core');
await until('the error', failed, 10000, 20);
const error = pages();
await step('ru-error');
const errorSecurity = await securityHero();
await step('ru-error-security');

// The same states in English: the error, then a silent connect and its recovery.
await english();
const errorEnglish = pages();
await step('en-error');
const en = await silentConnect('en');
await until('connected once the server answers', linked, 20000);
const enConnected = pages();
await step('en-connected');
const connectedSecurity = await securityHero();
await homePage();
// The window quits with the tunnel up.
return { ru, recovered, killed, back, error, errorSecurity, errorEnglish, en, enConnected, connectedSecurity, alerts };
