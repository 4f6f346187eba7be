// The update window test's page script (tests/e2e/update_window.sh runs it after page_helpers).
await until('the sign-in form', () => $('.auth-form'));
await signInIfAsked();
const modal = await until('the update dialog', () => document.querySelector('.nero-auto-update-modal'));
const offered = {
  title: modal.querySelector('h2').textContent,
  notes: modal.querySelector('.nero-auto-update-notes')?.textContent ?? null,
  buttons: [...modal.querySelectorAll('.nero-auto-update-actions button')].map((b) => b.textContent.trim()),
};
await step('update-available');
const widths = [];
const sampler = setInterval(() => {
  const fill = document.querySelector('.nero-auto-update-progress-fill');
  if (fill && widths[widths.length - 1] !== fill.style.width) widths.push(fill.style.width);
}, 10);
document.querySelector('.nero-auto-update-now').click();
// Polled every 20 ms: the bar passes through this span quickly.
await until('the bar under way', () => {
  const fill = document.querySelector('.nero-auto-update-progress-fill');
  const percent = fill ? parseFloat(fill.style.width) : 0;
  return percent >= 15 && percent <= 60;
}, 30000, 20);
await step('update-downloading');
const error = await until('the error state', () => document.querySelector('.nero-auto-update-modal .settings-update-error'));
clearInterval(sampler);
await painted();
await step('update-error');
const dialog = { offered, widths, error: error.textContent, title: document.querySelector('.nero-auto-update-modal h2').textContent };

// The settings row: a check by hand offers the same version; its install fails the same way.
document.querySelector('.nero-auto-update-later').click();
await until('the dialog gone', () => !document.querySelector('.nero-auto-update-modal'));
document.querySelectorAll('.main-nav button')[3].click();
(await until('the update row', () => document.querySelector('.settings-update-row .settings-update-button'))).click();
await until('the row offering 0.6.0', () => document.querySelector('.settings-update-state')?.textContent === '0.6.0');
document.querySelector('.settings-update-row').scrollIntoView({ block: 'center' });
await painted();
await step('settings-update-available');
document.querySelector('.settings-update-button.install').click();
const overlay = !!(await until('the download overlay', () => document.querySelector('.nero-update-overlay')));
const rowError = await until('the row error', () => document.querySelector('.settings-update-error'));
document.querySelector('.settings-update-row').scrollIntoView({ block: 'center' });
await painted();
await step('settings-update-error');
const row = { overlay, state: document.querySelector('.settings-update-state').textContent, error: rowError.textContent };
return { ...dialog, row };
