// The seed run of tests/e2e/sound_window.sh.
const day = (back) => {
  const d = new Date();
  d.setDate(d.getDate() - back);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
};
const GB = 1024 ** 3;
const daily = [6, 5, 4, 3, 2, 1, 0].map((back, i) => ({ date: day(back), downloadedBytes: [0.4, 1.2, 0, 2.6, 0.9, 3.1, 1.7][i] * GB, uploadedBytes: [0.1, 0.3, 0, 0.8, 0.2, 1.0, 0.4][i] * GB }));
const at = (back, hour) => { const d = new Date(); d.setDate(d.getDate() - back); d.setHours(hour, 12, 0, 0); return d.toISOString(); };
const history = [
  { id: '6', country: 'Germany', server: '=HYPERLINK("http://evil.example","Frankfurt")', city: 'Frankfurt, Hesse', connectedAt: at(0, 9), durationSeconds: 3725 },
  { id: '5', country: 'Sweden', server: 'Stockholm <b>Fast</b>', city: 'Stockholm', connectedAt: 'not a date', durationSeconds: 600 },
  { id: '4', country: 'Netherlands', server: 'Amsterdam', city: '', connectedAt: at(1, 22), durationSeconds: 45 },
  { id: '3', country: 'United Kingdom', server: 'A very long server name that keeps going and going', city: 'London', connectedAt: at(3, 7), durationSeconds: 360000 },
];
localStorage.setItem('nerolan_daily_traffic', JSON.stringify(daily));
localStorage.setItem('nerolan_total_traffic', JSON.stringify({ downloadedBytes: 9.9 * GB, uploadedBytes: 2.8 * GB }));
localStorage.setItem('nerolan_total_session_seconds', '367000');
localStorage.setItem('nerolan_total_connections', '27');
localStorage.setItem('nerolan_connection_history', JSON.stringify(history));
localStorage.setItem('nerolan_sound_notifications', 'true');
return true;
