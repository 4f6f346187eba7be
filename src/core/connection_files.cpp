/*
 * Keeps small facts about the connection on disk and reads back what a later run needs to take
 * over a running core. For an adoption, runtime_config_server gives the server's address and port,
 * connected_server_name finds the name stored for that pair, and routed_addresses gives the IPs to
 * probe. The name and the addresses fall back quietly, but a config without a usable server is an
 * error, because the adoption cannot go on without one.
 */
#include "core/connection_files.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "core/routes.h"
#include "core/state_file.h"

namespace nerolan {

bool read_kill_switch_wish(Paths& paths) {
  auto path = paths.app_data_file(kKillSwitchWishFile);
  if (!path || !path_exists(*path)) return false;
  auto text = read_utf8_file(*path);
  if (!text) return false;
  auto json = parse_strict_json(*text);
  if (!json || !json->is_object()) return false;
  const auto enabled = json->find("enabled");
  // Anything but a literal true reads as off: {"enabled": 1} gives false, as do a missing key and
  // a damaged file.
  return enabled != json->end() && enabled->is_boolean() && enabled->get<bool>();
}

Status write_kill_switch_wish(Paths& paths, bool enabled) {
  auto path = paths.app_data_file(kKillSwitchWishFile);
  if (!path) return fail(path.error());
  return paths.write_file_atomic(*path, enabled ? "{\"enabled\": true}" : "{\"enabled\": false}", /*owner_only=*/true);
}

Status write_connected_server(Paths& paths, const ConnectionServer& server) {
  auto path = paths.app_data_file(kConnectedServerFile);
  if (!path) return fail(path.error());
  const Value text{{"name", server.name}, {"address", server.address}, {"port", server.port}};
  // The replace handler substitutes invalid UTF-8 in a name, where the default one would throw.
  return paths.write_file_atomic(*path, text.dump(2, ' ', false, Json::error_handler_t::replace), /*owner_only=*/true);
}

void forget_connected_server(Paths& paths) {
  auto path = paths.app_data_file(kConnectedServerFile);
  if (!path) return;
  std::error_code ignored;
  // The error_code overload does not throw, so a missing file or a failed removal passes silently.
  std::filesystem::remove(file_path(*path), ignored);
}

// The name the connect wrote for this server, when its file names the same address and port.
std::string connected_server_name(Paths& paths, const ConnectionServer& server) {
  auto path = paths.app_data_file(kConnectedServerFile);
  if (!path || !path_exists(*path)) return server.address;
  auto text = read_utf8_file(*path);
  auto json = text ? parse_strict_json(*text) : Result<Json>(fail("unreadable"));
  if (!json || !json->is_object()) return server.address;
  const Json& j = *json;
  // contains comes first because [] with a missing key is undefined on a const object. A missing
  // address or port compares as null and so never matches.
  if (!j.contains("name") || !j["name"].is_string() || j.value("address", Json()) != Json(server.address) ||
      j.value("port", Json()) != Json(server.port))
    return server.address;
  return j["name"].get<std::string>();
}

// The addresses the route file routes past the tunnel ("203.0.113.7/32" gives "203.0.113.7").
std::vector<std::string> routed_addresses(Platform& platform) {
  std::vector<std::string> addresses;
  auto path = route_state_path(platform);
  if (!path || !path_exists(*path)) return addresses;
  auto text = read_utf8_file(*path);
  if (!text) return addresses;
  auto state = parse_route_state(*text);
  if (!state) return addresses;
  // A prefix without a slash is kept whole, since find then gives npos.
  for (const auto& route : state->server_routes) addresses.push_back(route.prefix.substr(0, route.prefix.find('/')));
  return addresses;
}

Result<ConnectionServer> runtime_config_server(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json) return fail(json.error());
  if (!json->is_object() || !json->contains("outbounds") || !(*json)["outbounds"].is_array())
    return fail("no outbounds");
  for (const auto& outbound : (*json)["outbounds"]) {
    if (!outbound.is_object() || outbound.value("protocol", Json()) != Json("vless")) continue;
    const Json* server = nullptr;
    if (outbound.contains("settings") && outbound["settings"].is_object() && outbound["settings"].contains("vnext") &&
        outbound["settings"]["vnext"].is_array() && !outbound["settings"]["vnext"].empty())
      server = &outbound["settings"]["vnext"][0];
    // A VLESS outbound without a server object is passed over and the search goes on, whereas one
    // with a bad address or port fails the whole reading.
    if (server == nullptr || !server->is_object()) continue;
    const auto address = server->value("address", Json());
    const auto port = server->value("port", Json());
    // The range is checked before the cast, which would turn 70000 into 4464. A port written as
    // text or below zero fails as well.
    if (!address.is_string() || !port.is_number_unsigned() || port.get<std::uint64_t>() == 0 ||
        port.get<std::uint64_t>() > 65535)
      return fail("the server has no address or port");
    // The address doubles as the name until the caller puts the stored one in its place.
    return ConnectionServer{address.get<std::string>(), address.get<std::string>(),
                            static_cast<std::uint16_t>(port.get<std::uint64_t>())};
  }
  return fail("no VLESS server");
}

}  // namespace nerolan
