#pragma once
// Settings of the application configuration (context/nerolan.conf.json), compiled into the
// program at build time; nothing of it is read from disk at run time.

#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan {

struct AppSettings {
  // Host (optionally with ":port") of the public IP-echo service, which answers a GET of
  // its root path over HTTPS with the caller's public address as plain text.
  std::string ip_echo_host;
};

// Reads the settings from a configuration document: {"services": {"ipEchoHost": "..."}}.
Result<AppSettings> parse_app_settings(std::string_view json_text);

// The settings of the configuration built into the program. A broken configuration gives
// empty settings, which the commands that need them report.
const AppSettings& builtin_app_settings();

}  // namespace nerolan
