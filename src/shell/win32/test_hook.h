#pragma once
// A hook for the test build of the Windows program only (nerolan-e2e.exe). The program
// nerolan.exe links the empty version (test_hook_off.cpp), so it never reads these variables.

#include <optional>
#include <string>

namespace nerolan::shell::win32 {

// In the test build: the update manifest's address from NEROLAN_TEST_UPDATE_URL, in place of
// the configured endpoint. Nothing when unset or empty.
std::optional<std::string> test_update_url();

// In the test build: the update public key from NEROLAN_TEST_UPDATE_PUBKEY (any form the
// updater reads), in place of the configured key. Nothing when unset or empty.
std::optional<std::string> test_update_pubkey();

// In the test build: true when NEROLAN_TEST_TASKBAR_LATE is set. The notification area then
// counts as not there (adding the tray icon fails, as before the taskbar has started at
// logon) until the first TaskbarCreated message.
bool test_taskbar_late();

}  // namespace nerolan::shell::win32
