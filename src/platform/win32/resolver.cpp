// Name resolution through Winsock's GetAddrInfoW, stream sockets only.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"
#include "platform/socket_address.h"

namespace nerolan::win32 {
namespace {

struct AddrInfoFree {
  void operator()(ADDRINFOW* found) const { ::FreeAddrInfoW(found); }
};

}  // namespace

// Answers with the IPv4 and IPv6 addresses in the order the system gives them, each carrying the
// port. The list may be empty on success, when no entry is of either family.
Result<std::vector<IpAddress>> ResolverImpl::resolve(const std::string& host, std::uint16_t port) {
  // An empty name never goes to the system's resolver (it could ask the network for it).
  if (host.empty()) return fail(system_error_text(WSAHOST_NOT_FOUND));
  if (auto ready = winsock_ready(); !ready) return fail(ready.error());
  auto wide_host = to_wide(host);
  // A name that is not valid UTF-8 cannot exist as a host, so it gets the same error as an unknown
  // one.
  if (!wide_host) return fail(system_error_text(WSAHOST_NOT_FOUND));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the same address could come back once for each type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* raw = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int code = ::GetAddrInfoW(wide_host->c_str(), service.c_str(), &hints, &raw);
  // Takes the list before the code is checked; a null pointer is never passed to the deleter.
  std::unique_ptr<ADDRINFOW, AddrInfoFree> found(raw);
  if (code != 0) return fail(system_error_text(static_cast<DWORD>(code)));
  std::vector<IpAddress> addresses;
  for (const ADDRINFOW* it = found.get(); it != nullptr; it = it->ai_next)
    if (it->ai_family == AF_INET || it->ai_family == AF_INET6) addresses.push_back(from_sockaddr(it->ai_addr));
  return addresses;
}

}  // namespace nerolan::win32
