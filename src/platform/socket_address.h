#pragma once
// Our SocketAddress to and from the system's socket address structures. Linux and Windows
// lay out sockaddr_in and sockaddr_in6 alike, so one conversion serves both.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "base/ip_address.h"

namespace nerolan {

// A socket address in the system's form, ready for connect(): `length` bytes of `storage`.
struct SystemSocketAddress {
  sockaddr_storage storage{};
  int length = 0;
};

inline SystemSocketAddress to_system_address(const SocketAddress& address) {
  SystemSocketAddress out;
  if (address.ip.family == IpAddress::Family::V4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes.data(), 4);
    out.length = static_cast<int>(sizeof(sockaddr_in));
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    std::memcpy(&v6->sin6_addr, address.ip.bytes.data(), 16);
    out.length = static_cast<int>(sizeof(sockaddr_in6));
  }
  return out;
}

// The address part of an AF_INET or AF_INET6 socket address (any other family reads as IPv4).
inline IpAddress from_sockaddr(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET6) {
    ip.family = IpAddress::Family::V6;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    ip.family = IpAddress::Family::V4;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  }
  return ip;
}

}  // namespace nerolan
