// Run 2 (English, on the same data) of tests/e2e/ui_connection.sh.
await until('the stored subscription', () => cards().length === 3);
const restoredActive = cards().findIndex((card) => card.classList.contains('active'));
await step('en-restored');
nav(3);
const saved = (await until('the link box', () => $('.settings-subscription-head .saved'))).textContent;
await step('en-settings');
await importLink(link);
const flow = await drive(0, 1);
return { restoredActive, saved, texts: texts(), flow };
