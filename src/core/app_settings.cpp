/*
 * Turns the application's JSON configuration into AppSettings and checks the service addresses in
 * it. parse_app_settings requires the two service values and passes the base address through
 * parse_service_url; the updater section is optional, but must be complete once present. The first
 * problem found ends the parse with an error, so no half-filled settings are returned.
 * builtin_app_settings does this once for the built-in text and shares the result.
 */
#include "core/app_settings.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace nerolan {

// Without `extern`, a const at namespace scope would have internal linkage and could not refer to
// a definition elsewhere.
extern const std::string_view kAppConfigurationJson;

namespace {

// Leaving out '/', '@', '?' and '#' is what makes parse_service_url refuse paths, user names,
// queries and fragments.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool is_port(std::string_view port) {
  // The length limit keeps the sum below at 99999 or less, so it cannot overflow. The test for a
  // leading zero refuses both "0" and "080"; "65536" gets through here and fails the range check.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

// Accepts a scheme, a host, an optional port and at most one closing slash. Plain http passes only
// when the caller allows it and the address meets the loopback rule at the end.
Result<std::string> parse_service_url(std::string_view text, bool allow_loopback_http) {
  const auto refuse = [text] { return fail(fmt::format("not a service address: \"{}\"", text)); };
  std::string_view rest = text;
  bool plain_http = false;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (allow_loopback_http && rest.starts_with("http://")) {
    rest.remove_prefix(7);
    plain_http = true;
  } else {
    return refuse();
  }
  // Only one slash is dropped; a second one stays in the host or port and is refused there.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    // A closing bracket at index 1 means "[]", an address with nothing in it.
    if (close == std::string_view::npos || close == 1) return refuse();
    for (const char c : host.substr(1, close - 1))
      if (!is_ipv6_char(c)) return refuse();
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !is_port(after.substr(1)))) return refuse();
    port = after.empty() ? after : after.substr(1);
    // The brackets stay part of the host, which the comparison with "[::1]" below relies on.
    host = host.substr(0, close + 1);
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves
    // ":1", which is no port.
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      if (!is_port(port)) return refuse();
      host = host.substr(0, colon);
    }
    // The test for an empty host must come first, as front() needs at least one character.
    if (host.empty() || host.front() == '.' || host.front() == '-') return refuse();
    for (const char c : host)
      if (!is_host_char(c)) return refuse();
  }
  if (plain_http && (port.empty() || (host != "127.0.0.1" && host != "localhost" && host != "[::1]"))) return refuse();
  return std::string(text.substr(0, text.size() - (text.ends_with('/') ? 1 : 0)));
}

Result<AppSettings> parse_app_settings(std::string_view json_text) {
  // The last argument turns exceptions off, so malformed text yields a discarded value to test
  // for.
  const Json document = Json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return fail("the application configuration is not valid JSON");
  const Json::json_pointer pointer("/services/ipEchoHost");
  if (!document.contains(pointer)) return fail("the application configuration has no services.ipEchoHost");
  const Json& host = document.at(pointer);
  // The type is tested first because get<std::string>() throws on any other JSON type.
  if (!host.is_string() || is_blank(host.get<std::string>()))
    return fail(fmt::format("services.ipEchoHost: {}", invalid_type(host, "a host name")));
  const Json::json_pointer base_pointer("/services/baseUrl");
  if (!document.contains(base_pointer)) return fail("the application configuration has no services.baseUrl");
  const Json& base = document.at(base_pointer);
  if (!base.is_string()) return fail(fmt::format("services.baseUrl: {}", invalid_type(base, "an https:// address")));
  auto service_url = parse_service_url(base.get<std::string>());
  if (!service_url) return fail(fmt::format("services.baseUrl: {}", service_url.error()));
  AppSettings settings{host.get<std::string>(), std::move(*service_url), {}, {}};
  const Json::json_pointer updater_pointer("/plugins/updater");
  // No updater section is a valid configuration: the endpoint list and key stay empty.
  if (!document.contains(updater_pointer)) return settings;
  const Json& updater = document.at(updater_pointer);
  // `contains` has to come before the lookup, because operator[] on a const object requires the
  // key to exist.
  if (!updater.is_object() || !updater.contains("endpoints") || !updater["endpoints"].is_array())
    return fail("plugins.updater: no \"endpoints\" list");
  for (const Json& endpoint : updater["endpoints"]) {
    // Only the scheme is checked, so unlike the base address an endpoint may have a path.
    if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with("https://"))
      return fail(fmt::format("plugins.updater.endpoints: {}", invalid_type(endpoint, "an https:// address")));
    settings.update_endpoints.push_back(endpoint.get<std::string>());
  }
  // Required whenever the section exists, even if its endpoint list is empty.
  if (!updater.contains("pubkey") || !updater["pubkey"].is_string() || is_blank(updater["pubkey"].get<std::string>()))
    return fail("plugins.updater: no \"pubkey\" text");
  settings.update_pubkey = updater["pubkey"].get<std::string>();
  return settings;
}

const AppSettings& builtin_app_settings() {
  // Parsed on the first call; the language makes this initialization thread-safe, and the
  // reference stays valid until static objects are destroyed. A configuration that does not parse
  // gives default settings, and its error text is dropped.
  static const AppSettings settings = parse_app_settings(kAppConfigurationJson).value_or(AppSettings{});
  return settings;
}

}  // namespace nerolan
