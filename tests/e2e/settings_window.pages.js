// The settings window test's shared page lines (tests/e2e/settings_window.sh runs them after
// page_helpers, before each run's own script).
await signInIfAsked();
nav(3);
const settings = await until('the settings page', () => $('.settings-premium-page'));
const rowOf = (title) => $$('.settings-premium-row').find((row) => row.querySelector('strong').textContent === title);
const pressed = (title) => rowOf(title).querySelector('.settings-toggle').getAttribute('aria-pressed') === 'true';
const toBottom = () => { settings.scrollTop = settings.scrollHeight; };
const toTop = () => { settings.scrollTop = 0; };
// Waits until the element has kept its place and size between two looks (an opening
// animation has ended).
const stopsMoving = (what, element) => {
  let last = null;
  return until(what + ' to stop moving', () => {
    const now = JSON.stringify(element.getBoundingClientRect());
    const same = now === last;
    last = now;
    return same;
  });
};
