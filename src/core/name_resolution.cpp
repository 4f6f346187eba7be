/*
 * Turns a host into addresses, trying it as a literal first so that the resolver is asked only for
 * names. resolve_server_ips builds on resolve_host and reduces its answer to sorted, distinct
 * texts, treating an empty answer as a failure.
 */
#include "core/name_resolution.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace nerolan {

Result<std::vector<SocketAddress>> resolve_host(Resolver& resolver, std::string_view host, std::uint16_t port) {
  const std::string joined = fmt::format("{}:{}", host, port);
  if (const auto literal = parse_socket_address(joined)) return std::vector<SocketAddress>{*literal};

  // The port holds no colon, so the last one is the joint: "vpn.example:443" gives "vpn.example".
  const std::string name = joined.substr(0, joined.rfind(':'));
  if (name.find('\0') != std::string::npos) return fail("the host name holds a NUL character");

  auto found = resolver.resolve(name, port);
  if (!found) return fail(found.error());
  std::vector<SocketAddress> addresses;
  addresses.reserve(found->size());
  for (const auto& ip : *found) addresses.push_back({ip, port});
  return addresses;
}

Result<std::vector<std::string>> resolve_server_ips(Resolver& resolver, std::string_view host, std::uint16_t port) {
  auto found = resolve_host(resolver, host, port);
  if (!found) return fail(fmt::format("Не удалось определить IP VPN-сервера: {}", found.error()));
  std::vector<std::string> texts;
  texts.reserve(found->size());
  for (const auto& address : *found) texts.push_back(format_ip(address.ip));
  std::ranges::stable_sort(texts);
  // unique drops only neighbouring repeats, so the sort must come first.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  if (texts.empty()) return fail("Не удалось определить IP VPN-сервера.");
  return texts;
}

}  // namespace nerolan
