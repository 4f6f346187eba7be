// First run (Russian, nothing stored) of tests/e2e/settings_window.sh.
const style = (element) => getComputedStyle(element);
const box = (element) => element.getBoundingClientRect();
const onToggle = $('.settings-toggle.enabled');
const offToggle = $('.settings-toggle:not(.enabled)');
const infoIcon = $('.settings-info-row .settings-row-icon');
const look = {
  columns: style($('.app')).gridTemplateColumns,
  grid: style($('.settings-premium-grid')).gridTemplateColumns.split(' ').map((width) => Math.round(parseFloat(width))),
  cards: $$('.settings-premium-card').length,
  title: style($('.settings-premium-heading h1')).fontSize,
  blur: style($('.settings-premium-card')).webkitBackdropFilter || style($('.settings-premium-card')).backdropFilter,
  toggle: [box(onToggle).width, box(onToggle).height],
  knobs: [onToggle, offToggle].map((toggle) => Math.round(box(toggle.firstChild).left - box(toggle).left - toggle.clientLeft)),
  select: box($('.nero-select')).width,
  infoIcon: [box(infoIcon).width, box(infoIcon).height],
  updateButton: box($('.settings-update-button')).width >= 154,
  signOut: style($('.settings-logout-copy strong')).color,
  pageScrolls: settings.scrollHeight > settings.clientHeight,
  documentScrolls: document.scrollingElement.scrollHeight > innerHeight,
};
await step('settings-ru-top-small');
toBottom();
await step('settings-ru-bottom');
toTop();
$$('.nero-select-trigger')[0].click();
const menu = await until('the language menu', () => $('.nero-select-menu'));
await stopsMoving('the language menu', menu);
const trigger = $$('.nero-select-trigger')[0];
const menuAbove = Math.round(box(trigger).top - box(menu).bottom);
const menuOnTop = document.elementFromPoint(box(menu).left + 20, box(menu).top + 20)?.closest('.nero-select-menu') === menu;
await step('settings-ru-language-menu');
[...menu.querySelectorAll('button')].find((button) => button.textContent === 'English').click();
await until('English', () => $('.settings-premium-heading h1').textContent === 'Settings');
await step('settings-en-top-small');
rowOf('Minimize to tray').querySelector('.settings-toggle').click();
rowOf('Sound notifications').querySelector('.settings-toggle').click();
await painted();
const stored = ['nerolan_minimize_to_tray', 'nerolan_notifications_enabled', 'nerolan_sound_notifications', 'nerolan_connect_notifications', 'nerolan_language'].map((key) => localStorage.getItem(key));
toBottom();
const ends = ['Update check failed', 'You have the latest version'];
$('.settings-update-row button').click();
await until('the update check to end', () => ends.includes($('.settings-update-state').textContent), 30000);
const update = { state: $('.settings-update-state').textContent, error: $('.settings-update-error')?.textContent ?? null };
toBottom(); // the error line below the update row made the page longer
await step('settings-en-bottom');
$('.settings-reset-button').click();
await until('Russian', () => $('.settings-premium-heading h1').textContent === 'Настройки');
const afterReset = ['nerolan_minimize_to_tray', 'nerolan_notifications_enabled', 'nerolan_sound_notifications', 'nerolan_connect_notifications', 'nerolan_language', 'nerolan_theme'].map((key) => localStorage.getItem(key));
toTop();
rowOf('Сворачивать в трей').querySelector('.settings-toggle').click();
rowOf('Уведомлять о подключении').querySelector('.settings-toggle').click();
await painted();
// The close button, once the result is out: the program must end by itself.
setTimeout(() => $('.window-close').click(), 400);
return { look, menuAbove, menuOnTop, stored, update, afterReset, trayAtClose: localStorage.getItem('nerolan_minimize_to_tray') };
