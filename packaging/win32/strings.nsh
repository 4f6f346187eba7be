; The installer's own texts, in English and Russian (the pages' language follows Windows'; any
; language but these two gets English).
; Included by nerolan.nsi after the languages; "$1" is the helper's line where it appears.

LangString NotX64 ${LANG_RUSSIAN} "${PRODUCT} работает только в 64-разрядной Windows."
LangString NotX64 ${LANG_ENGLISH} "${PRODUCT} runs on 64-bit Windows only."
LangString Arm64 ${LANG_RUSSIAN} "${PRODUCT} собран для Windows x64; Windows на ARM64 пока не поддерживается (ядро Xray и драйвер Wintun для ARM64 не входят в пакет)."
LangString Arm64 ${LANG_ENGLISH} "${PRODUCT} is built for x64 Windows; ARM64 Windows is not supported yet (the package carries no ARM64 Xray core or Wintun driver)."

LangString RuntimeQuestion ${LANG_RUSSIAN} "Для работы ${PRODUCT} нужна среда Microsoft Edge WebView2 Runtime, а она не установлена.$\r$\nСкачать её с сайта Microsoft и установить сейчас?"
LangString RuntimeQuestion ${LANG_ENGLISH} "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed.$\r$\nDownload it from Microsoft and install it now?"
LangString RuntimeRefused ${LANG_RUSSIAN} "WebView2 Runtime (не установлена): ${WEBVIEW2_PAGE}"
LangString RuntimeRefused ${LANG_ENGLISH} "WebView2 Runtime (not installed): ${WEBVIEW2_PAGE}"
LangString RuntimeNotFetched ${LANG_RUSSIAN} "WebView2 Runtime ($1): ${WEBVIEW2_PAGE}"
LangString RuntimeNotFetched ${LANG_ENGLISH} "WebView2 Runtime ($1): ${WEBVIEW2_PAGE}"
LangString RuntimeUnsigned ${LANG_RUSSIAN} "WebView2 Runtime (скачанный файл не подписан Microsoft и не запускался): ${WEBVIEW2_PAGE}"
LangString RuntimeUnsigned ${LANG_ENGLISH} "WebView2 Runtime (the download was not signed by Microsoft and was not run): ${WEBVIEW2_PAGE}"
LangString RuntimeUnfinished ${LANG_RUSSIAN} "WebView2 Runtime (её установщик не завершил установку): ${WEBVIEW2_PAGE}"
LangString RuntimeUnfinished ${LANG_ENGLISH} "WebView2 Runtime (its installer did not finish): ${WEBVIEW2_PAGE}"
LangString WintunMissing ${LANG_RUSSIAN} "wintun.dll ($1): https://www.wintun.net/ (wintun/bin/amd64/wintun.dll положите рядом с nerolan.exe)"
LangString WintunMissing ${LANG_ENGLISH} "wintun.dll ($1): https://www.wintun.net/ (wintun/bin/amd64/wintun.dll beside nerolan.exe)"

LangString ProgramRunning ${LANG_RUSSIAN} "${PRODUCT} запущен. Чтобы продолжить установку, он будет закрыт."
LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is running. It will be closed to continue the installation."
LangString ProgramKept ${LANG_RUSSIAN} "${PRODUCT} по-прежнему запущен; ничего не изменено."
LangString ProgramKept ${LANG_ENGLISH} "${PRODUCT} is still running; nothing was changed."

LangString Installed ${LANG_RUSSIAN} "${PRODUCT} ${VERSION} установлен."
LangString Installed ${LANG_ENGLISH} "${PRODUCT} ${VERSION} is installed."
LangString InstalledMissing ${LANG_RUSSIAN} "${PRODUCT} ${VERSION} установлен, но ему не хватает:"
LangString InstalledMissing ${LANG_ENGLISH} "${PRODUCT} ${VERSION} is installed, but something it needs is missing:"

LangString RemoveData ${LANG_RUSSIAN} "Удалить мои данные"
LangString RemoveData ${LANG_ENGLISH} "Remove my data"
LangString RemoveDataDescription ${LANG_RUSSIAN} "Настройки, журналы, данные окна, вход в аккаунт и ссылку подписки. Без отметки они остаются для следующей установки."
LangString RemoveDataDescription ${LANG_ENGLISH} "Settings, logs, the window's storage, the sign-in and the subscription link. Unticked, they stay for a later install."
