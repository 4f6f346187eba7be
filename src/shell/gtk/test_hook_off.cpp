/*
 * Does nothing and returns empty results for every hook, so callers can use them unconditionally;
 * no environment variable is read.
 */
#include "shell/gtk/test_hook.h"

namespace nerolan::shell::gtk {

void after_first_load(WebKitWebView*, std::function<void(int)>) {}

std::optional<std::string> test_service_url() { return std::nullopt; }

std::string test_ca_file() { return {}; }

std::optional<std::string> test_update_url() { return std::nullopt; }

std::optional<std::string> test_update_pubkey() { return std::nullopt; }

}  // namespace nerolan::shell::gtk
