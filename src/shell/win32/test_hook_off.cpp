/*
 * Answers every test query with nothing or false, without reading the environment.
 */
#include "shell/win32/test_hook.h"

namespace nerolan::shell::win32 {

std::optional<std::string> test_update_url() { return std::nullopt; }

std::optional<std::string> test_update_pubkey() { return std::nullopt; }

bool test_taskbar_late() { return false; }

}  // namespace nerolan::shell::win32
