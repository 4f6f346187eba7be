#include "core/name_resolution.h"

#include <string>

#include <fmt/format.h>

namespace nerolan {

Result<std::vector<SocketAddress>> resolve_host(Resolver& resolver, std::string_view host, std::uint16_t port) {
  const std::string joined = fmt::format("{}:{}", host, port);
  if (const auto literal = parse_socket_address(joined)) return std::vector<SocketAddress>{*literal};

  const std::string name = joined.substr(0, joined.rfind(':'));
  if (name.find('\0') != std::string::npos) return fail("the host name holds a NUL character");

  auto found = resolver.resolve(name, port);
  if (!found) return fail(found.error());
  std::vector<SocketAddress> addresses;
  addresses.reserve(found->size());
  for (const auto& ip : *found) addresses.push_back({ip, port});
  return addresses;
}

}  // namespace nerolan
