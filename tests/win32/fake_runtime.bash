# A fake WebView2 Runtime in a Wine prefix, for the tests that install the package and start
# the installed program. NEROLAN_WEBVIEW_DOUBLE is the build's WebView2 double: a runtime
# client (EmbeddedBrowserWebView.dll), which goes into a version folder of the runtime that is
# registered where the runtime's installer registers it, or a loader (WebView2Loader.dll),
# which goes beside the program.

webview2_client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
webview2_state='SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
webview2_version=120.0.2210.91

# Registers the runtime as installed ("pv", as the installer looks for it) for SCOPE
# ("machine" or "user") and, for a client double, installs and registers its folder.
register_fake_runtime() {  # SCOPE
  local root=HKLM key="SOFTWARE\\WOW6432Node\\$webview2_client"
  [[ "$1" == machine ]] || { root=HKCU; key="Software\\$webview2_client"; }
  wine reg add "$root\\$key" /v pv /t REG_SZ /d "$webview2_version" /f >/dev/null
  if [[ "$(basename "$NEROLAN_WEBVIEW_DOUBLE")" == EmbeddedBrowserWebView.dll ]]; then
    local folder="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application/$webview2_version"
    mkdir -p "$folder/EBWebView/x64"
    cp "$NEROLAN_WEBVIEW_DOUBLE" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
    wine reg add "$root\\$webview2_state" /v EBWebView /t REG_SZ /d "$(winepath -w "$folder")" /f /reg:32 >/dev/null
  fi
}

# After the install: a loader double goes beside the installed program.
place_loader_double() {  # PROGRAM_FOLDER
  if [[ "$(basename "$NEROLAN_WEBVIEW_DOUBLE")" == WebView2Loader.dll ]]; then
    cp "$NEROLAN_WEBVIEW_DOUBLE" "$1/WebView2Loader.dll"
  fi
}
