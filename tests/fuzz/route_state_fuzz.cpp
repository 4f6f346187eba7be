// "nerolan-routes.json" as read back from the application data folder: any bytes.
// What reads must write and read back to the same routes.

#include "core/routes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  auto state = parse_route_state(fuzz::as_text(data, size));
  if (!state) return 0;
  auto again = parse_route_state(route_state_text(*state));
  fuzz::require(again.has_value() && again->server_routes == state->server_routes,
                "the written routes read back the same");
  (void)remove_routes_script(state->server_routes);
  return 0;
}
