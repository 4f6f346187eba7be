// What the direct-route script prints ("prefix|interface index|next hop", among other lines).
// Input: the route's prefix on the first line, the script's output after it.

#include "core/routes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  const auto [prefix, output] = fuzz::split_first_line(fuzz::as_text(data, size));
  auto route = parse_direct_route_output(output, prefix);
  if (!route) return 0;
  fuzz::require(route->prefix.find('|') == std::string::npos && route->next_hop.find('|') == std::string::npos,
                "a route's fields hold no separator");
  (void)remove_routes_script({*route});
  return 0;
}
