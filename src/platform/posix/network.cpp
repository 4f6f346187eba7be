#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

namespace nerolan::posix {
namespace {

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Result<Endpoint> to_endpoint(const SocketAddress& address) {
  Endpoint endpoint;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
  if (address.ip.family == IpAddress::Family::V4) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes.data(), 4);
    endpoint.length = sizeof(sockaddr_in);
  } else {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    std::memcpy(&v6->sin6_addr, address.ip.bytes.data(), 16);
    endpoint.length = sizeof(sockaddr_in6);
  }
  return endpoint;
}

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Waits for the connect in progress on `fd`; answers 0 or the error number.
int wait_connected(int fd, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) continue;  // re-checks the deadline
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

Status TcpConnectorImpl::connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  auto endpoint = to_endpoint(address);
  if (!endpoint) return fail(endpoint.error());
  const Fd socket(::socket(endpoint->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return fail(os_error(errno));
  int error = 0;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length) != 0)
    error = errno == EINPROGRESS ? wait_connected(socket.get(), timeout) : errno;
  if (error != 0) return fail(os_error(error));
  return {};
}

}  // namespace nerolan::posix
