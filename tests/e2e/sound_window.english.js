// The english run of tests/e2e/sound_window.sh.
await signInIfAsked();
return { stats: await statistics('statistics-en') };
