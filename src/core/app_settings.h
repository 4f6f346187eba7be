#pragma once
// Settings of the application configuration (context/nerolan.conf.json), compiled into the
// program at build time; nothing of it is read from disk at run time.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nerolan {

struct AppSettings {
  // Host (optionally with ":port") of the public IP-echo service, which answers a GET of
  // its root path over HTTPS with the caller's public address as plain text.
  std::string ip_echo_host;
  // Base address of the service (account API, web site): "https://HOST" or
  // "https://HOST:PORT", without a trailing slash.
  std::string service_url;
  // The updater: the release manifest's addresses (https, tried in order) and the public key
  // that verifies update packages (Base64 text of a minisign public-key file).
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
};

// Checks a service base address and answers it without a trailing "/". Accepted:
// "https://" and a host (letters, digits, '.', '-', or a bracketed IPv6 address) with an
// optional port 1-65535, nothing else (no path, query, user or white space), so that the
// address can be written into a content-security policy as it is. With `allow_loopback_http`
// also "http://127.0.0.1", "http://localhost" and "http://[::1]" with a port.
Result<std::string> parse_service_url(std::string_view text, bool allow_loopback_http = false);

// Reads the settings from a configuration document:
// {"services": {"ipEchoHost": "...", "baseUrl": "https://..."},
//  "plugins": {"updater": {"endpoints": ["https://..."], "pubkey": "..."}}}.
// The updater's part may be absent (no updates then); when present, every endpoint must be an
// https address and the key a non-empty text.
Result<AppSettings> parse_app_settings(std::string_view json_text);

// The settings of the configuration built into the program. A broken configuration gives
// empty settings, which the commands that need them report.
const AppSettings& builtin_app_settings();

}  // namespace nerolan
