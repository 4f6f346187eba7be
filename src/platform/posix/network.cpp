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

namespace nerolan::posix {
namespace {

struct HostPort {
  std::string host;
  std::uint16_t port;
};

// Splits at the last colon; a bracketed host ("[::1]") loses its brackets.
Result<HostPort> split_host_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size())
    return fail("invalid port value");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return HostPort{std::string(host), port};
}

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = address->sa_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  ::inet_ntop(address->sa_family, raw, text, sizeof text);
  return text;
}

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Result<Endpoint> to_endpoint(const SocketAddress& address) {
  Endpoint endpoint;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
  if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    endpoint.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(address.port);
    endpoint.length = sizeof(sockaddr_in6);
  } else {
    return fail(fmt::format("invalid IP address \"{}\"", address.ip));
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

Result<std::vector<SocketAddress>> ResolverImpl::resolve(std::string_view host_and_port) {
  auto parts = split_host_port(host_and_port);
  if (!parts) return fail(parts.error());
  // An empty name never goes to the system's resolver.
  if (parts->host.empty()) return fail(::gai_strerror(EAI_NONAME));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  const std::string port = std::to_string(parts->port);
  const int rc = ::getaddrinfo(parts->host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? os_error(errno) : ::gai_strerror(rc));

  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    addresses.push_back(SocketAddress{address_text(entry->ai_addr), parts->port});
  }
  ::freeaddrinfo(found);
  return addresses;
}

Status TcpConnectorImpl::connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  auto endpoint = to_endpoint(address);
  if (!endpoint) return fail(endpoint.error());
  const int fd = ::socket(endpoint->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length) != 0)
    error = errno == EINPROGRESS ? wait_connected(fd, timeout) : errno;
  ::close(fd);
  if (error != 0) return fail(os_error(error));
  return {};
}

}  // namespace nerolan::posix
