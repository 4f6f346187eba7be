/*
 * Reads the test settings through test_switch; for the late taskbar only the presence of a value
 * counts, not its content.
 */
#include "shell/win32/test_hook.h"

#include "shell/test_switch.h"

namespace nerolan::shell::win32 {

std::optional<std::string> test_update_url() { return test_switch("NEROLAN_TEST_UPDATE_URL"); }

std::optional<std::string> test_update_pubkey() { return test_switch("NEROLAN_TEST_UPDATE_PUBKEY"); }

bool test_taskbar_late() { return test_switch("NEROLAN_TEST_TASKBAR_LATE").has_value(); }

}  // namespace nerolan::shell::win32
