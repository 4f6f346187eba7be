#pragma once
// IP address literals: reading them as the standard library of most systems does, and
// writing them in one text form (dotted decimal; RFC 5952 for IPv6) on every platform.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerolan {

// One resolved address in binary form: 4 bytes for IPv4 (the rest zero), 16 for IPv6.
struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};
};

// Four decimal parts 0-255, each without leading zeros ("1.2.3.4"; not "01.2.3.4").
std::optional<IpAddress> parse_ipv4(std::string_view text);

// The text forms of RFC 4291 section 2.2, with at most one "::" and an optional dotted
// IPv4 tail; no brackets, no zone.
std::optional<IpAddress> parse_ipv6(std::string_view text);

// Either literal, as it stands (no trimming).
std::optional<IpAddress> parse_ip(std::string_view text);

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
};

// "1.2.3.4:443" or "[2001:db8::1]:443".
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Dotted decimal, or the RFC 5952 form: lower-case hex without leading zeros, the longest
// run of two or more zero groups (the first of equal runs) written "::", and an
// IPv4-mapped address (::ffff:0:0/96) with its last 32 bits in dotted decimal.
std::string format_ip(const IpAddress& ip);

}  // namespace nerolan
