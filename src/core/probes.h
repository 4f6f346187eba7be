#pragma once
// Network probes: the public address seen from outside, and a server's TCP latency.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/interface_table.h"
#include "platform/http.h"
#include "platform/network.h"
#include "platform/resolver.h"

namespace nerolan {

inline constexpr std::chrono::milliseconds kPublicIpTimeout{8'000};
inline constexpr std::chrono::nanoseconds kPingConnectTimeout =
    std::chrono::seconds(1) + std::chrono::nanoseconds(800'000'000);
inline constexpr std::size_t kPingMaxAddresses = 4;
// How long one resolution of a name (and one look-up of the physical adapter) serves the
// probes that follow: the five probes of a server in one cycle share it.
inline constexpr std::chrono::milliseconds kProbeLookupReuse{2'000};

// GET https://HOST/ of the IP-echo service; answers its body as text, trimmed.
Result<std::string> get_public_ip(HttpClient& http, std::string_view echo_host,
                                  std::chrono::milliseconds timeout = kPublicIpTimeout);

using PingAnswer = Result<std::optional<std::uint64_t>>;
// The answers of a batch of probes of one server, in the order they came in.
using PingBatchAnswer = Result<std::vector<std::optional<std::uint64_t>>>;

// The most probes of one server that one request may ask for.
inline constexpr std::uint64_t kPingMaxBatch = 16;

// The smallest of a batch's connect times in whole milliseconds (truncated), or nothing.
std::optional<std::uint64_t> fastest_millis(const ConnectTimes& times);

struct ProberState;  // the probes under way and the resolutions (probes.cpp)

// How long a name's resolution may take before its probes give it up: the connect limit.
inline constexpr std::chrono::nanoseconds kProbeResolveTimeout = kPingConnectTimeout;
// The failure a probe answers when its name did not resolve within kProbeResolveTimeout.
inline constexpr std::string_view kProbeResolveTimedOut = "DNS error: no answer within 1.8 s";
// The failure of every probe still under way when the Prober goes.
inline constexpr std::string_view kProbeAbandoned = "the probe was abandoned: the program is ending";

// The probes behind `ping_server`, as many at once as are asked for. One probe answers the
// smallest TCP connect time in whole milliseconds (truncated) over the first four addresses
// that ADDRESS:PORT resolves to, nothing when none of them connects (or none resolved), and
// "DNS error: {}" when the resolution fails. The connects to a name's first four addresses run at
// once, on the connector's one event loop, and leave through the physical adapter (as
// get_physical_adapter names it; unbound when there is none, and for a loopback address), so that a probe made while the
// tunnel is up measures the server and not the tunnel.
// An address literal never waits for a resolution. A name resolves on a thread of its own
// (names never queue behind each other; idle resolution threads are reused) within kProbeResolveTimeout: a resolver that has not
// answered by then fails its probes with kProbeResolveTimedOut and is left to end by itself.
// Probes that ask for the same name and port within kProbeLookupReuse share one resolution
// (a timed-out one too); older resolutions are forgotten oldest first, a few at each call.
class Prober {
 public:
  struct Sources {
    Resolver& resolver;
    TcpConnector& tcp;
    InterfaceTable& interfaces;
    Clock& clock;
  };
  // A name's resolution never waits for a busy resolution thread: one starts when none is
  // idle; at most `resolver_threads` idle ones stay for the next names. The resolver must stay
  // usable while a resolution that was given up may still run (the platform's lives as long as
  // the process).
  explicit Prober(Sources sources, std::size_t resolver_threads = 4);
  // Answers every probe still under way with kProbeAbandoned at once, without waiting for its
  // resolution or its connects; no probe is answered after it returns.
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  using Done = std::function<void(PingAnswer)>;
  // Answers through `done` exactly once, from a resolver or event-loop thread (or at once).
  void ping(std::string address, std::uint16_t port, Done done,
            std::chrono::nanoseconds connect_timeout = kPingConnectTimeout);

  using BatchDone = std::function<void(PingBatchAnswer)>;
  // Starts `count` probes of one server at once (they share its resolution) and answers
  // through `done` exactly once, when the last is in: every probe's answer, or the first
  // failure (a failed resolution fails them all alike). No probes: answers at once.
  void ping_batch(std::string address, std::uint16_t port, std::size_t count, BatchDone done,
                  std::chrono::nanoseconds connect_timeout = kPingConnectTimeout);

  // How many names' resolutions are held (under way or kept for reuse).
  std::size_t lookups_held();

 private:
  std::shared_ptr<ProberState> state_;  // shared with the resolutions' threads, which may outlive this
  std::thread watcher_;           // gives up resolutions at their deadline
};

}  // namespace nerolan
