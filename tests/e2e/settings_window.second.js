// Second run (the stored toggles come back) of tests/e2e/settings_window.sh.
return ['Сворачивать в трей', 'Показывать уведомления', 'Звуковые уведомления', 'Уведомлять о подключении'].map(pressed);
