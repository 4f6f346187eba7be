// Run 1 (Russian) of tests/e2e/ui_connection.sh.
const style = (selector) => getComputedStyle($(selector));
const homeLook = {
  columns: style('.app').gridTemplateColumns,
  rows: style('.app').gridTemplateRows,
  zoom: style('.dashboard').zoom,
  button: style('.connect-button').width,
  halo: style('.connect-halo').width,
  blur: style('.app-titlebar').webkitBackdropFilter || style('.app-titlebar').backdropFilter,
  scrolls: document.scrollingElement.scrollHeight > innerHeight,
};
await step('ru-start');
await importLink(link);
const settingsColumns = (nav(3), await until('the settings page', () => $('.security-layout')), style('.app').gridTemplateColumns);
nav(0);
await until('the home page', () => $('.right-panel'));
await step('ru-imported');
const imported = texts();
const flow = await drive(1, 2);
const after = texts();
localStorage.setItem('nerolan_language', 'en');
return { homeLook, settingsColumns, imported, flow, after, lastServer: localStorage.getItem('nerolan:lastServerId') };
