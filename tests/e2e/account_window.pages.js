// The account window test's page helpers (tests/e2e/account_window.sh runs them after
// page_helpers and the constant `service`, the account stand-in's address).
const shown = (selector) => until(selector, () => document.querySelector(selector));
const checkpoint = async (name) => {
  await fetch(service + '/e2e/reached?name=' + name, { method: 'POST' });
  for (let i = 0; i < 600; i++) {
    const answer = await (await fetch(service + '/e2e/released?name=' + name)).json();
    if (answer.released) return;
    await sleep(100);
  }
  throw new Error('the driver did not release ' + name);
};
const signIn = async (password) => {
  type(document.querySelector('.auth-form input[autocomplete=username]'), ' alice ');
  type(document.querySelector('.auth-form input[type=password]'), password);
  await painted();
  document.querySelector('.auth-primary').click();
};
const page = async (index, selector, name) => {
  document.querySelectorAll('.main-nav button')[index].click();
  await shown(selector);
  await checkpoint(name);
};
// The main layout at the window sizes of the grid's table: where the columns, the home
// page and the server panel lie on screen. WebKit reports the rectangles of a zoomed
// element in its own zoomed units: those are scaled back to screen pixels.
const rectsZoomed = () => {
  const probe = document.createElement('div');
  probe.style.cssText = 'position:fixed;left:100px;top:0;width:10px;height:10px;zoom:0.5';
  document.body.append(probe);
  const left = probe.getBoundingClientRect().left;
  probe.remove();
  return left > 75;
};
const onScreen = (selector) => {
  const element = document.querySelector(selector);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  let zoom = 1;
  if (rectsZoomed()) for (let e = element; e; e = e.parentElement) zoom *= parseFloat(getComputedStyle(e).zoom) || 1;
  return { left: rect.left * zoom, right: rect.right * zoom, top: rect.top * zoom, bottom: rect.bottom * zoom };
};
const layoutAt = async (width, height, language) => {
  await checkpoint('size-' + width + '-' + height + '-' + language);
  await until('the window at ' + width + ' x ' + height, () => innerWidth === width && innerHeight === height);
  await painted();
  const main = document.querySelector('.main-area');
  const padding = parseFloat(getComputedStyle(main).paddingRight);
  return {
    width, height,
    columns: getComputedStyle(document.querySelector('.app')).gridTemplateColumns,
    rows: getComputedStyle(document.querySelector('.app')).gridTemplateRows,
    zoom: getComputedStyle(document.querySelector('.dashboard')).zoom,
    main: onScreen('.main-area'), padding,
    overflow: [main.scrollWidth - main.clientWidth, main.scrollHeight - main.clientHeight],
    dashboard: onScreen('.dashboard'),
    cards: ['.status-card', '.selected-server-card', '.quick-controls', '.traffic-card'].map(onScreen),
    panel: onScreen('.right-panel'),
    location: ['.location-info h1', '.location-info > span', '.smart-route strong', '.smart-route span'].map(onScreen),
  };
};
const layouts = async (language) => {
  document.querySelectorAll('.main-nav button')[0].click();
  await shown('.dashboard');
  const sizes = [[1280, 800], [1200, 720], [1250, 760], [1440, 850], [1600, 900], [1920, 1080], [2400, 1300]];
  const measured = [];
  for (const [width, height] of sizes) measured.push(await layoutAt(width, height, language));
  await layoutAt(1280, 800, language);
  document.querySelectorAll('.main-nav button')[1].click();
  await shown('.security-page');
  const app = document.querySelector('.app');
  measured.push({ security: getComputedStyle(app).gridTemplateColumns, panel: !!document.querySelector('.right-panel') && getComputedStyle(document.querySelector('.right-panel')).display !== 'none' });
  return measured;
};
// With no history both lower lists show their empty line: a box held inside its card, the
// text centred in it and nowhere near the card's edges.
const emptyLists = () => [...document.querySelectorAll('.statistics-history-empty')].map((box) => {
  const inner = box.getBoundingClientRect();
  const card = box.closest('.statistics-card').getBoundingClientRect();
  return {
    text: box.textContent,
    inset: Math.min(inner.left - card.left, card.right - inner.right, card.bottom - inner.bottom),
    width: inner.width / card.width,
    align: getComputedStyle(box).textAlign,
  };
});
const pages = async (language) => {
  await page(0, '.dashboard', 'home-' + language);
  await page(1, '.security-page', 'security-' + language);
  await page(2, '.statistics-page', 'statistics-' + language);
  document.querySelector('.main-area').scrollTop = 1e6;
  await checkpoint('statistics-end-' + language);
  const empty = emptyLists();
  await page(3, '.settings-premium-page', 'settings-' + language);
  return empty;
};
