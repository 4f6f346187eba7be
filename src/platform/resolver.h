#pragma once
// Name resolution of a host and a port, stream sockets only.

#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"

namespace nerolan {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address the system's resolver gives for `host` (an IP literal yields itself,
  // without a query). Fails with the resolver's own description.
  virtual Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) = 0;
};

}  // namespace nerolan
