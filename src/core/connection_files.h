#pragma once
// The files the connection's owner keeps in the data folder for a later run of the program:
// the user's wish for the kill switch, and the server of the running connection; and what a
// later run reads back from the connect's own files ("runtime.json", the route file).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace nerolan {

struct ConnectionServer {
  std::string name;
  std::string address;
  std::uint16_t port = 0;
};

inline constexpr const char* kKillSwitchWishFile = "killswitch-wish.json";
// The user's stored wish for the kill switch; off when there is no file or it does not parse.
bool read_kill_switch_wish(Paths& paths);
Status write_kill_switch_wish(Paths& paths, bool enabled);

// The server of the running connection, for a later run that adopts it:
// {"name": TEXT, "address": TEXT, "port": N}.
inline constexpr const char* kConnectedServerFile = "xray-server.json";

// The server a "runtime.json" text connects to (the first VLESS server of its outbounds).
Result<ConnectionServer> runtime_config_server(std::string_view text);
Status write_connected_server(Paths& paths, const ConnectionServer& server);
void forget_connected_server(Paths& paths);
// The name the connect wrote for `server`; its address when the file is missing, damaged or
// names another address or port.
std::string connected_server_name(Paths& paths, const ConnectionServer& server);

// The addresses the route file routes past the tunnel ("203.0.113.7/32" gives "203.0.113.7");
// none when there is no readable file.
std::vector<std::string> routed_addresses(Platform& platform);

}  // namespace nerolan
