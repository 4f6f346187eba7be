// The real tunnel window test's page script (tests/real_xray/tunnel_window.sh runs it after
// page_helpers and the constant `link`, the subscription's address).
const cards = () => $$('.premium-location-card');
const noLink = () => $('.status-card')?.classList.contains('no-link') ?? false;
const status = () => $('.status-card')?.textContent ?? '';
const choose = async (index) => {
  cards()[index].click();
  await until('the selection', () => cards()[index].classList.contains('active'));
};
// Switches to the server at INDEX and answers how long until the state settled and its text.
// Timed from the press: the connect itself, then the core's verification of at most 10 s.
const connectTo = async (index, settled) => {
  await choose(index);
  const start = Date.now();
  try {
    await press(true, () => connected() || noLink());
  } catch (e) {
    throw new Error(`${e.message} (server ${index}: "${status()}", button busy: ${busy()})`);
  }
  await until('the tunnel check of server ' + index, settled, 20000);
  return { ms: Date.now() - start, status: status(), sidebar: $('.protect-card').textContent };
};
await signInIfAsked();
nav(3);
type(await until('the link box', () => $('.settings-subscription-controls input')), link);
$('.settings-subscription-controls .primary').click();
await until('three servers', () => cards().length === 3);
// The page's probes, one call of five a server, come back through the real bridge: every
// server (all three answer now) shows a latency figure.
await until('a latency figure on every card', () => cards().every((card) => /\d+ ms/.test(card.textContent)), 15000);
nav(1);
await until('the security page', () => $('.security-hero'));
nav(0);
await until('the home page', () => $('.status-card'));
// The right key: the public address shown is the one the echo service saw, the server's.
await connectTo(0, () => true);
nav(1);
const address = await until('the address from the tunnel', () => [...document.querySelectorAll('.security-info-item b')].map((b) => b.textContent).find((t) => t === '198.18.2.1'));
nav(0);
await until('the home page', () => $('.status-card'));
const right = { address, noLink: noLink(), status: status(), sidebar: $('.protect-card').textContent };
const wrong = await connectTo(1, noLink);
await step('stop-server');
const stopped = await connectTo(2, noLink);
await press(false);
return { right, wrong, stopped, alerts };
