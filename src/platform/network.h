#pragma once
// TCP connects with a time-out (name resolution: platform/resolver.h).

#include <chrono>

#include "base/ip_address.h"
#include "base/result.h"

namespace nerolan {

class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  // Opens a TCP connection within `timeout` and closes it at once; no data is sent.
  virtual Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) = 0;
};

}  // namespace nerolan
