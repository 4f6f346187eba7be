#include "shell/win32/test_hook.h"

#include <cstdlib>

namespace nerolan::shell::win32 {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> test_update_url() { return variable("NEROLAN_TEST_UPDATE_URL"); }

std::optional<std::string> test_update_pubkey() { return variable("NEROLAN_TEST_UPDATE_PUBKEY"); }

}  // namespace nerolan::shell::win32
