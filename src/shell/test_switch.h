#pragma once
// For the test hooks of the test build only: the program `nerolan` never includes this, so it
// never reads a test switch.

#include <cstdlib>
#include <optional>
#include <string>

namespace nerolan::shell {

// The value of the environment variable NAME; nothing when it is unset or empty.
inline std::optional<std::string> test_switch(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace nerolan::shell
