#pragma once
// Loopback sockets for the network tests: a listener on a free port of 127.0.0.1 or ::1,
// and a port known to be closed.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/ip_address.h"
#include "platform/win32/win32_support.h"

namespace nerolan::testing {

class LoopbackSocket {
 public:
  explicit LoopbackSocket(IpAddress::Family family = IpAddress::Family::V4) : family_(family) {
    if (!win32::winsock_ready()) throw std::runtime_error("Winsock cannot start");
    sockaddr_storage address{};
    int length = 0;
    if (family == IpAddress::Family::V4) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    socket_ = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0)
      throw std::runtime_error("cannot bind a loopback socket");
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ::ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);  // the same place in both forms
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  void listen(int backlog = SOMAXCONN) {
    if (::listen(socket_, backlog) != 0) throw std::runtime_error("cannot listen on loopback");
  }
  void close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  // A connection waiting to be accepted within `wait_ms`, accepted; INVALID_SOCKET when none came.
  SOCKET accept_within(int wait_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return INVALID_SOCKET;
    return ::accept(socket_, nullptr, nullptr);
  }

  std::uint16_t port() const { return port_; }
  SocketAddress address() const {
    SocketAddress out{*parse_ip(family_ == IpAddress::Family::V4 ? "127.0.0.1" : "::1"), port_};
    return out;
  }

 private:
  IpAddress::Family family_;
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 on which nothing listens: bound once to pick it, then released.
inline std::uint16_t closed_loopback_port() {
  LoopbackSocket socket;
  return socket.port();
}

}  // namespace nerolan::testing
