#pragma once
// Loopback sockets for the network tests: a listener on a free port of 127.0.0.1, and a
// port known to be closed.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/ip_address.h"
#include "platform/win32/win32_support.h"

namespace nerolan::testing {

class LoopbackSocket {
 public:
  LoopbackSocket() {
    if (!win32::winsock_ready()) throw std::runtime_error("Winsock cannot start");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind a loopback socket");
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ::ntohs(address.sin_port);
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
    SocketAddress out;
    out.ip.bytes[0] = 127;
    out.ip.bytes[3] = 1;
    out.port = port_;
    return out;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 on which nothing listens: bound once to pick it, then released.
inline std::uint16_t closed_loopback_port() {
  LoopbackSocket socket;
  return socket.port();
}

}  // namespace nerolan::testing
