#pragma once
// Name resolution of a host and a port, stream sockets only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace nerolan {

// One resolved address in binary form: 4 bytes for IPv4 (the rest zero), 16 for IPv6.
struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address the system's resolver gives for `host` (an IP literal yields itself,
  // without a query). Fails with the resolver's own description.
  virtual Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace nerolan
