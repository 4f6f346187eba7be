#include "core/probes.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/http_text.h"
#include "core/name_resolution.h"

namespace nerolan {

Result<std::string> get_public_ip(HttpClient& http, std::string_view echo_host, std::chrono::milliseconds timeout) {
  if (is_blank(echo_host)) return fail("the IP-echo service host is not configured");
  auto response = http.get(HttpRequest{fmt::format("https://{}", echo_host), timeout, std::string(kUserAgent)});
  if (!response) {
    if (response.error().stage == HttpStage::Client) return fail(response.error().description);
    return fail(fmt::format("IP request failed: {}", response.error().description));
  }
  if (!is_success_status(response->status)) return fail(fmt::format("IP service returned HTTP {}", response->status));
  if (!response->body) return fail(response->body.error());
  return std::string(trim_unicode(body_text(http, response->content_type, *response->body)));
}

Result<std::optional<std::uint64_t>> ping_server_blocking(Resolver& resolver, TcpConnector& tcp, Clock& clock,
                                                          std::string_view address, std::uint16_t port,
                                                          std::chrono::nanoseconds connect_timeout) {
  auto addresses = resolve_host(resolver, address, port);
  if (!addresses) return fail(fmt::format("DNS error: {}", addresses.error()));
  if (addresses->size() > kPingMaxAddresses) addresses->resize(kPingMaxAddresses);

  std::optional<std::uint64_t> best;
  for (const auto& target : *addresses) {
    const auto start = clock.now();
    if (!tcp.connect_and_close(target, connect_timeout)) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    const auto millis = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    if (!best || millis < *best) best = millis;
  }
  return best;
}

}  // namespace nerolan
