// Name resolution through getaddrinfo, stream sockets only (without that glibc answers
// every address once per socket type).

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/socket_address.h"

namespace nerolan::posix {
Result<std::vector<IpAddress>> ResolverImpl::resolve(const std::string& host, std::uint16_t port) {
  // An empty name never goes to the system's resolver (it could ask the network for it).
  if (host.empty()) return fail(::gai_strerror(EAI_NONAME));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &answer); code != 0)
    return fail(::gai_strerror(code));
  const AddrInfoList found(answer);
  std::vector<IpAddress> addresses;
  for (const addrinfo* it = found.get(); it != nullptr; it = it->ai_next)
    if (it->ai_family == AF_INET || it->ai_family == AF_INET6) addresses.push_back(from_sockaddr(it->ai_addr));
  return addresses;
}

}  // namespace nerolan::posix
