#pragma once
// TCP connects with a time-out (name resolution: platform/resolver.h).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"

namespace nerolan {

// One batch of connects: every address at once, each within `timeout`. `device` names the
// network adapter the connects must leave through (its alias as the interface table lists
// it); empty: wherever the routing table sends them.
struct ConnectProbe {
  std::vector<SocketAddress> addresses;
  std::chrono::nanoseconds timeout{};
  std::string device;
};

// Per address of a batch, in its order: how long the handshake took, or nothing when the
// connect failed or ran out of time.
using ConnectTimes = std::vector<std::optional<std::chrono::nanoseconds>>;
using ConnectProbeDone = std::function<void(ConnectTimes)>;

class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  // Opens a TCP connection within `timeout` and closes it at once; no data is sent.
  virtual Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) = 0;
  // Starts the batch's connects on non-blocking sockets served by one event loop shared by
  // every batch (no thread per batch or per connect). Each connection is closed as soon as it
  // is made; `done` is called exactly once, on the loop's thread (or at once, on the caller's,
  // for a batch that cannot start), and must not block. A device that cannot be bound leaves
  // the connect unbound.
  virtual void probe(ConnectProbe batch, ConnectProbeDone done) = 0;
};

}  // namespace nerolan
