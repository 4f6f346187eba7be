#pragma once
// Name resolution and TCP connects with a time-out.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace nerolan {

struct SocketAddress {
  std::string ip;  // numeric form: "192.0.2.1" or "2001:db8::1"
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Resolves "HOST:PORT" (an IPv6 host may be bracketed): an IP address is taken as it is,
  // a name yields its IPv4 and IPv6 addresses in the resolver's order. Fails with the
  // system's description of the failure.
  virtual Result<std::vector<SocketAddress>> resolve(std::string_view host_and_port) = 0;
};

class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  // Opens a TCP connection within `timeout` and closes it at once; no data is sent.
  virtual Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) = 0;
};

}  // namespace nerolan
