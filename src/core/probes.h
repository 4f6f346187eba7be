#pragma once
// Network probes: the public address seen from outside, and a server's TCP latency.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/http.h"
#include "platform/network.h"
#include "platform/resolver.h"

namespace nerolan {

inline constexpr std::chrono::milliseconds kPublicIpTimeout{8'000};
inline constexpr std::chrono::nanoseconds kPingConnectTimeout =
    std::chrono::seconds(1) + std::chrono::nanoseconds(800'000'000);
inline constexpr std::size_t kPingMaxAddresses = 4;

// GET https://HOST/ of the IP-echo service; answers its body as text, trimmed.
Result<std::string> get_public_ip(HttpClient& http, std::string_view echo_host,
                                  std::chrono::milliseconds timeout = kPublicIpTimeout);

// The smallest TCP connect time in whole milliseconds (truncated) over the first four
// addresses that ADDRESS:PORT resolves to; nothing when none of them connects.
Result<std::optional<std::uint64_t>> ping_server_blocking(Resolver& resolver, TcpConnector& tcp, Clock& clock,
                                                          std::string_view address, std::uint16_t port,
                                                          std::chrono::nanoseconds connect_timeout =
                                                              kPingConnectTimeout);

}  // namespace nerolan
