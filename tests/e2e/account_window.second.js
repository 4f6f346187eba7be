// Second run (English, after a restart): the stored token opens the main layout; every page
// and the layouts; signing out shows the sign-in page. Runs after account_window.pages.js.
let sawSignIn = false;
await until('the main layout', () => { sawSignIn ||= !!document.querySelector('.auth-form'); return document.querySelector('.app'); });
const empty = await pages('en');
const layout = await layouts('en');
document.querySelectorAll('.main-nav button')[3].click();
(await shown('.settings-logout-row')).click();
await shown('.auth-form');
await checkpoint('signin-en');
return { sawSignIn, heading: document.querySelector('.auth-card h1').textContent, layout, empty };
