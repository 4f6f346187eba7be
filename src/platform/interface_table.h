#pragma once
// The system's table of network interfaces, read afresh on every call.

#include <chrono>
#include <cstdint>
#include <memory>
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

// Notice of changes to the system's interfaces, from the moment it was made.
class InterfaceWatch {
 public:
  virtual ~InterfaceWatch() = default;
  // Returns once the interfaces may have changed since the watch was made or since the last
  // return, or when `timeout` has passed, whichever comes first.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
};

class InterfaceTable {
 public:
  virtual ~InterfaceTable() = default;
  // A watch of the interfaces; none where the system gives no notice (a waiter then polls).
  virtual std::unique_ptr<InterfaceWatch> watch() { return nullptr; }
  // All rows in the system's order.
  virtual InterfaceTableResult rows() = 0;
};

}  // namespace nerolan
