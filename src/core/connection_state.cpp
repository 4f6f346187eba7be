// The connection's state as JSON: the answer of connection_state and the shells' event.

#include "core/connection.h"

namespace nerolan {
namespace {

// An empty optional becomes JSON null, so its key stays in the object and a reader need not test
// for a missing one.
Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace

std::string_view link_state_name(LinkState state) {
  switch (state) {
    case LinkState::Disconnected: return "disconnected";
    case LinkState::Connecting: return "connecting";
    case LinkState::Connected: return "connected";
    case LinkState::NoLink: return "no_link";
    case LinkState::Disconnecting: return "disconnecting";
    case LinkState::Error: return "error";
  }
  // The switch has no default, so a compiler that checks enum switches can point out a state added
  // without a name; a value outside the enumerators reads as "error".
  return "error";
}

Value connection_state_json(const ConnectionSnapshot& snapshot) {
  // Stays null when the snapshot holds no server, rather than an object with blank fields.
  Value server = nullptr;
  if (snapshot.server)
    server = Value{{"name", snapshot.server->name}, {"address", snapshot.server->address}, {"port", snapshot.server->port}};
  return Value{{"state", std::string(link_state_name(snapshot.state))},
               {"server", std::move(server)},
               {"cause", text_or_null(snapshot.cause)},
               {"publicIp", text_or_null(snapshot.public_ip)},
               {"killSwitch",
                Value{{"wanted", snapshot.kill_switch.wanted},
                      {"active", snapshot.kill_switch.active},
                      {"error", text_or_null(snapshot.kill_switch.error)}}},
               {"sequence", snapshot.sequence}};
}

// Wraps the same object that connection_state_json builds, so both carry the same fields.
Value connection_event_json(const ConnectionSnapshot& snapshot) {
  return Value{{"event", "connection-state"}, {"data", connection_state_json(snapshot)}};
}

}  // namespace nerolan
