#pragma once
// The system's table of network interfaces, read afresh on every call.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace nerolan {

// One interface as the system lists it. The two texts are UTF-16 code units exactly as the
// system holds them (possibly NUL-padded, possibly with unpaired surrogates); the core
// bounds and decodes them.
struct InterfaceRow {
  std::u16string alias;
  std::u16string description;
  bool up = false;  // operational status "up"
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
};

// Why the table could not be read: the system's error code, or a call that succeeded
// but handed back no table at all.
struct InterfaceTableFailure {
  std::uint32_t code = 0;
  bool null_table = false;
};

using InterfaceTableResult = std::expected<std::vector<InterfaceRow>, InterfaceTableFailure>;

class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // All rows in the system's order.
  virtual InterfaceTableResult rows() = 0;
};

}  // namespace nerolan
