// The tunnel check window test's page script (tests/e2e/tunnel_check_window.sh runs it after
// page_helpers and the constant `link`, the subscription's address).
const cards = () => $$(".premium-location-card");
const text = (selector) => $(selector)?.textContent ?? null;
const noLink = () => $(".status-card")?.classList.contains("no-link") ?? false;
const pages = () => ({ home: text(".status-card"), sidebar: text(".protect-card") });
const choose = async (index) => {
  cards()[index].click();
  await until("the selection", () => cards()[index].classList.contains("active"));
};

await signInIfAsked();
nav(3);
type(await until('the link box', () => $('.settings-subscription-controls input')), link);
$('.settings-subscription-controls .primary').click();
await until('two servers', () => cards().length === 2);

// Connected while the address is answered through the tunnel.
await choose(0);
await press(true);
const home = text('.status-card');
nav(1);
await until('the address from the tunnel', () => document.body.textContent.includes('198.51.100.77'));
const up = { ...pages(), home, noLink: noLink(), hero: text('.security-hero') };
nav(0);
await until('the home page', () => $('.status-card'));
await step('ru-connected');

// The service goes silent: the switch's check gets no answer.
await choose(1);
const switched = Date.now(); // the button stays busy while the core verifies: time from the press
await press(true, noLink);
await until('no connection to the server', noLink, 20000);
const waited = Date.now() - switched;
const down = pages();
await step('ru-no-link');
nav(1);
await until('the security page', () => $('.security-hero'));
const downSecurity = text('.security-hero');
await step('ru-no-link-security');

// The same state in English.
nav(3);
(await until('the language select', () => $('.nero-select-trigger'))).click();
[...(await until('the language menu', () => $('.nero-select-menu'))).querySelectorAll('button')].find((b) => b.textContent === 'English').click();
await until('English', () => $('.settings-premium-heading h1').textContent === 'Settings');
nav(0);
await until('the home page', () => $('.status-card'));
const downEnglish = pages();
await step('en-no-link');
nav(1);
await until('the security page', () => $('.security-hero'));
const downEnglishSecurity = text('.security-hero');
await step('en-no-link-security');

// It answers again: a switch back is connected once more.
nav(0);
await until('the home page', () => $('.status-card'));
await choose(0);
await press(true);
await until('connected again', () => !noLink(), 20000);
const back = pages();
await step('en-back');
await press(false);
return { up, waited, down, downSecurity, downEnglish, downEnglishSecurity, back, alerts };
