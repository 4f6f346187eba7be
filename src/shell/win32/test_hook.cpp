#include "shell/win32/test_hook.h"

#include "shell/test_switch.h"

namespace nerolan::shell::win32 {

std::optional<std::string> test_update_url() { return test_switch("NEROLAN_TEST_UPDATE_URL"); }

std::optional<std::string> test_update_pubkey() { return test_switch("NEROLAN_TEST_UPDATE_PUBKEY"); }

}  // namespace nerolan::shell::win32
