// "killswitch-state.json" as read back from the application data folder: any bytes.
// What reads must write and read back to the same record.

#include "core/kill_switch_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  auto backup = parse_kill_switch_state(fuzz::as_text(data, size));
  if (!backup) return 0;
  auto text = serialize_kill_switch_state(*backup);
  fuzz::require(text.has_value(), "a state that was read can be written");
  auto again = parse_kill_switch_state(*text);
  fuzz::require(again.has_value() && *again == *backup, "the written state reads back the same");
  return 0;
}
