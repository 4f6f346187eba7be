// The russian run of tests/e2e/sound_window.sh.
const played = [];
const realPlay = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function () {
  const record = { src: this.src, volume: this.volume, ended: false, error: null, duration: null };
  played.push(record);
  this.addEventListener('ended', () => { record.ended = true; record.duration = this.duration; });
  this.addEventListener('error', () => { record.error = this.error ? this.error.code : -1; });
  return realPlay.call(this);
};
const wavs = [];
const realFetch = window.fetch;
window.fetch = function (input, init) {
  const url = String(input && input.url ? input.url : input);
  if (url.endsWith('.wav')) wavs.push(url);
  return realFetch.call(this, input, init);
};
const heard = (index) => until('sound ' + index + ' to end (' + JSON.stringify(played) + ')', () => {
  if (played[index]?.error !== null && played[index]?.error !== undefined) throw new Error('sound ' + index + ' failed: ' + JSON.stringify(played[index]));
  return played[index]?.ended;
});
await signInIfAsked();
nav(3);
const input = await until('the link box', () => $('.settings-subscription-controls input'));
type(input, link);
$('.settings-subscription-controls .primary').click();
await until('the server on the home page', () => $$('.premium-location-card').length === 1);
$('.premium-location-card').click();
await until('the selection', () => $('.premium-location-card').classList.contains('active'));
await press(true);
await heard(0);
await press(false);
await heard(1);
// For the log: the same file played straight from the program's scheme.
const direct = await new Promise((resolve) => {
  const audio = new Audio(wavs[0]);
  audio.addEventListener('ended', () => resolve('ended'));
  audio.addEventListener('error', () => resolve('media error ' + (audio.error ? audio.error.code : '?')));
  audio.play().catch(() => {});
  setTimeout(() => resolve('no answer in 5 s'), 5000);
});
const stats = await statistics('statistics-ru');
localStorage.setItem('nerolan_language', 'en');
return { played, wavs, direct, stats, alerts };
