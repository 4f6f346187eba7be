#pragma once
// Questions put to the interface table: is the TUN interface there, which physical adapter
// carries the traffic, and which counters the user interface shows.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/interface_table.h"

namespace nerolan {

// The alias of the TUN interface that Xray creates.
inline constexpr std::string_view kTunAlias = "nerolan-tun";

// A row's text: the units up to the first NUL, at most 257 of them, decoded from UTF-16
// with every unpaired surrogate as U+FFFD.
std::string interface_text(std::u16string_view units);

// "{alias} {description}" lower-cased with the Unicode case mappings.
std::string match_text(std::string_view alias, std::string_view description);

bool is_loopback_adapter(std::string_view alias, std::string_view description);

// Whether a row's alias equals `alias` with only A-Z folded. A table that cannot be read
// counts as holding no such interface.
bool interface_exists(InterfaceTable& table, std::string_view alias);

// The alias (untrimmed) of the busiest active adapter that is neither loopback nor virtual.
Result<std::string> get_physical_adapter(InterfaceTable& table);

struct NetworkCounters {
  std::uint64_t received_bytes = 0;
  std::uint64_t sent_bytes = 0;
  std::string adapter;
};

// {"receivedBytes":…,"sentBytes":…,"adapter":…}, keys in this order.
Value network_counters_json(const NetworkCounters& counters);

// The counters of the Nerolan tunnel when it is there, else of the busiest non-loopback row.
Result<NetworkCounters> read_network_counters(InterfaceTable& table);

}  // namespace nerolan
