// The interface window test's shared page lines (tests/e2e/ui_connection.sh runs them after
// page_helpers and the constants `lang` and `link`, before each run's own script).
const ask = (cmd, args = {}) => window.webkit.messageHandlers.nerolan.postMessage(JSON.stringify({ cmd, args }));
// The states of the connection-state events the shell hands the page (the core pushes each
// change), recorded on their way to whatever handler the page sets now or later.
const coreStates = [];
let pageEvents = window.__nerolanEvent;
const recordEvent = (event) => {
  if (event && event.event === "connection-state") coreStates.push(event.data.state);
  return pageEvents ? pageEvents(event) : undefined;
};
Object.defineProperty(window, "__nerolanEvent", {
  configurable: true,
  get: () => recordEvent,
  set: (handler) => { pageEvents = handler; },
});
const cards = () => $$(".premium-location-card");
const importLink = async (link) => {
  nav(3);
  const input = await until("the link box", () => $(".settings-subscription-controls input"));
  type(input, link);
  await step(lang + "-link");
  $(".settings-subscription-controls .primary").click();
  await until("three servers on the home page", () => cards().length === 3);
};
// Select, connect, switch, disconnect; the outside test checks the back end at each step.
const drive = async (first, second) => {
  cards()[first].click();
  await until("the selection", () => cards()[first].classList.contains("active"));
  await step(lang + "-selected");
  await press(true);
  const afterConnect = (await ask("xray_status")).value;
  // Verified through the IP-echo stand-in, the core says connected.
  await until("the core's connected state", () => coreStates.includes("connected"));
  await step(lang + "-connected");
  cards()[second].click();
  await until("the new selection", () => cards()[second].classList.contains("active"));
  await press(true);
  await step(lang + "-switched");
  await press(false);
  const afterDisconnect = (await ask("xray_status")).value;
  await until("the core's disconnected state", () => coreStates[coreStates.length - 1] === "disconnected");
  await step(lang + "-disconnected");
  return { afterConnect, afterDisconnect, core: coreStates.splice(0) };
};
const texts = () => ({
  nav: $$(".main-nav button").map((button) => button.textContent),
  connect: $(".connect-button").textContent,
  cards: cards().map((card) => card.textContent),
  markupInCards: $$(".premium-server-list b").length,
  protect: $(".protect-card").textContent,
});
await signInIfAsked();
