// The firewall's profile listing as PowerShell prints it (ConvertTo-Json: an array, or one
// object), then the restore scripts made from what was read.

#include "core/firewall.h"
#include "core/kill_switch.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  auto profiles = parse_firewall_profiles(fuzz::as_text(data, size));
  if (!profiles) return 0;
  fuzz::require(!profiles->empty(), "a listing that reads names a profile");
  for (const auto& profile : *profiles) {
    fuzz::require(!profile.name.empty(), "every profile read has a name");
    (void)restore_profile_step(profile);
  }
  return 0;
}
