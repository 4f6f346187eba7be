#pragma once
// Turning a host and a port into the addresses to connect to.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"
#include "platform/resolver.h"

namespace nerolan {

// "{host}:{port}" read as an address literal when it is one; otherwise the host (the text
// before the last colon of that joined form) asked of the resolver. Answers the addresses in
// the resolver's order; the error is the resolver's own description. A host holding NUL is
// never asked.
Result<std::vector<SocketAddress>> resolve_host(Resolver& resolver, std::string_view host, std::uint16_t port);

// The VPN server's address texts, as resolve_host finds them, sorted by their bytes and
// distinct. Errors: "Не удалось определить IP VPN-сервера: {}" with the resolver's text, and
// "Не удалось определить IP VPN-сервера." when it answers no address.
Result<std::vector<std::string>> resolve_server_ips(Resolver& resolver, std::string_view host, std::uint16_t port);

}  // namespace nerolan
