// First run (Russian, nothing stored): sign-in refused, then accepted; every page and the
// layouts; the emergency reset from the security page. Runs after account_window.pages.js.
await shown('.auth-form');
await checkpoint('signin-ru');
await signIn('wrong-pass');
const refusal = (await until('the refusal', () => document.querySelector('.auth-error'))).textContent;
await signIn('right-pass');
await shown('.app');
const storage = Object.keys(localStorage).filter((key) => localStorage.getItem(key).includes('tok-'));
const empty = await pages('ru');
const layout = await layouts('ru');
document.querySelectorAll('.main-nav button')[1].click();
await shown('.security-emergency-actions button');
// The reset holds the kill-switch toggle disabled while it runs: it is watched from before
// the press, then the toggle must be usable again.
const killSwitch = document.querySelector('.security-switch[aria-label="Kill Switch"]');
let resetRan = false;
const watch = new MutationObserver((changes) => {
  resetRan ||= killSwitch.disabled || changes.some((change) => change.oldValue !== null);
});
watch.observe(killSwitch, { attributes: true, attributeFilter: ['disabled'], attributeOldValue: true });
document.querySelector('.security-emergency-actions button').click();
try {
  await until('the emergency reset to start', () => resetRan || killSwitch.disabled);
} finally {
  watch.disconnect();
}
await until('the emergency reset to finish', () => !killSwitch.disabled);
localStorage.setItem('nerolan_language', 'en');
return { refusal, storage, layout, empty };
