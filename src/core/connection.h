#pragma once
// The one owner of the connection: it runs the connect and the disconnect, keeps the
// connection's state, watches the running connection whether or not a window is open, makes
// the kill switch follow it, and pushes every change of the state to a sink (the shells and
// nerolan-cli --stdin) as {"event":"connection-state","data": STATE}.
//
// STATE, as connection_state answers it:
//   {"state": "disconnected"|"connecting"|"connected"|"no_link"|"disconnecting"|"error",
//    "server": null | {"name", "address", "port"}, "cause": null | TEXT, "publicIp": null | TEXT,
//    "killSwitch": {"wanted", "active", "error"}, "sequence": N}
// `sequence` grows by one with every change.
//
// What moves the state:
//   connecting     from the connect until a request through the tunnel (the public-address
//                  request of the IP-echo service) has succeeded; then connected.
//   no_link        not verified within kVerifyDeadline of the TUN coming up, or a watched
//                  connection found carrying nothing; the cause is the newest failure line of
//                  the core's log (a refused or timed-out dial, a REALITY rejection), else the
//                  request's own failure. Back to connected when a request succeeds again.
//   error          the core ended on its own (its exit and the last relevant line of its log),
//                  or a connect failed (its error). The routes are removed; a kill switch in
//                  force stays in force.
//   disconnecting  during a disconnect; disconnected after.
//
// Watching (step(), about once a second): the core's exit; the log's accepted connections and
// failed dials (both logs kept within their bounds meanwhile, core_log.h); the server's address and port reached by a TCP connect from the physical
// adapter (every kReachBusy while connections come in, every kReachIdle when idle, every
// kReachNoLink without a link). A failed dial or an unreachable server is only a suspicion: one
// request through the tunnel confirms it. Otherwise a request runs at most once per kRecheck.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/app_settings.h"
#include "core/connection_files.h"
#include "core/core_log.h"
#include "core/executor.h"
#include "core/xray_profile.h"
#include "core/xray_state.h"
#include "platform/platform.h"

namespace nerolan {

enum class LinkState { Disconnected, Connecting, Connected, NoLink, Disconnecting, Error };

// "disconnected", "connecting", "connected", "no_link", "disconnecting", "error".
std::string_view link_state_name(LinkState state);


struct KillSwitchView {
  bool wanted = false;
  bool active = false;
  std::optional<std::string> error;
};

struct ConnectionSnapshot {
  LinkState state = LinkState::Disconnected;
  std::optional<ConnectionServer> server;
  std::optional<std::string> cause;
  std::optional<std::string> public_ip;
  KillSwitchView kill_switch;
  std::uint64_t sequence = 0;
};

Value connection_state_json(const ConnectionSnapshot& snapshot);
// {"event":"connection-state","data": STATE}
Value connection_event_json(const ConnectionSnapshot& snapshot);



inline constexpr std::chrono::seconds kVerifyDeadline{10};
inline constexpr std::chrono::seconds kVerifyRetry{1};
inline constexpr std::chrono::seconds kTunnelRequestTimeout{4};
inline constexpr std::chrono::seconds kReachBusy{3};
inline constexpr std::chrono::seconds kReachIdle{10};
inline constexpr std::chrono::seconds kReachNoLink{2};
inline constexpr std::chrono::seconds kReachTimeout{2};
inline constexpr std::chrono::seconds kBusyWindow{10};
inline constexpr std::chrono::seconds kRecheck{60};
inline constexpr std::chrono::seconds kNoLinkRecheck{15};

class Connection {
 public:
  using Sink = std::function<void(const Value& event)>;
  // Runs a request through the tunnel away from the watching (the tests: at once).
  using RequestRunner = std::function<void(std::function<void()>)>;

  Connection(Platform platform, XrayState& state, AppSettings settings);
  // Stops the watching thread; the connection itself is left as it is.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Called from any thread, never under the owner's lock.
  void set_sink(Sink sink);
  void set_request_runner(RequestRunner runner);

  // Starts the thread that calls step() about once a second while a connection is held;
  // with `adopt_first`, that thread first runs adopt_at_start.
  void start_watching(bool adopt_first = false);

  // The commands. connect answers as xray_connect does (once the TUN is up).
  Result<Value> connect(const XrayProfile& profile);
  Result<Value> disconnect();
  // Stores the wish; while a connection is up, engages or re-aims on its own addresses (any
  // address given is not looked up again). With no connection held here, an address given
  // engages blocking on that server at once, as the command always did (nerolan-cli one-shot
  // runs hold no connection); without one, only the wish is stored.
  Status set_kill_switch(bool enabled, const std::optional<std::string>& address = std::nullopt,
                         std::optional<std::uint16_t> port = std::nullopt);
  Status emergency_reset();

  ConnectionSnapshot snapshot();

  // At start: a core an earlier run left running (the companion record names it, and it still
  // is that process) is adopted: held, its server read from "runtime.json" (its name from the
  // server file the connect wrote), its routes' addresses from the route file, then verified
  // and watched as after a connect, the kill switch engaged or re-aimed on the wish. Where it
  // cannot be adopted the routes are removed and the record deleted; the core is stopped only
  // when it is ours (its "runtime.json" does not parse). A record naming another process never
  // ends that process. Call before the first command.
  void adopt_at_start();

  // One look at the connection (see the top of this file).
  void step();

 private:
  void push_locked();
  void enter_locked(LinkState state, std::optional<std::string> cause);
  bool refresh_kill_switch_locked();
  void start_request(std::uint64_t generation);
  void request_done(std::uint64_t generation, Result<std::string> answer);
  void start_reach(std::uint64_t generation, ConnectProbe probe);
  void reach_done(std::uint64_t generation, bool reached);
  void core_ended(std::unique_lock<std::mutex>& lock, const std::string& how);
  void kick();
  // Holds the connection's addresses and starts its verification (the caller holds the lock).
  void begin_watching_locked(std::vector<std::string> addresses, std::uint64_t log_start);
  Status engage_wish(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
  std::string no_link_cause();
  // A failure line of the core's log read since the last request that got through, not long ago.
  bool fresh_failure(std::chrono::steady_clock::time_point now) const;

  Platform platform_;
  XrayState& xray_;
  AppSettings settings_;

  std::mutex mutex_;
  ConnectionSnapshot snapshot_;
  std::uint64_t generation_ = 0;
  bool up_ = false;  // the TUN is up and the core held: the watching applies
  std::vector<std::string> addresses_;
  std::uint16_t aimed_port_ = 0;  // the port the kill switch's rules name (0: unknown)
  CoreLogFollower log_{platform_.paths};
  std::chrono::steady_clock::time_point up_at_{};
  std::chrono::steady_clock::time_point next_request_{};
  std::chrono::steady_clock::time_point last_verified_{};
  std::chrono::steady_clock::time_point next_reach_{};
  std::chrono::steady_clock::time_point busy_until_{};
  std::chrono::steady_clock::time_point last_failure_at_{};
  std::chrono::steady_clock::time_point request_started_{};
  std::chrono::steady_clock::time_point back_at_{};  // when the server answered again
  int probes_in_flight_ = 0;
  std::condition_variable probes_done_;
  bool request_running_ = false;
  bool reach_running_ = false;
  bool suspected_ = false;
  bool unreachable_ = false;
  std::optional<std::string> last_request_error_;
  std::string device_;  // the physical adapter the reach probes leave through

  std::mutex sink_mutex_;
  Sink sink_;
  RequestRunner run_request_;

  std::mutex thread_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool kicked_ = false;
  std::thread thread_;
  // Last: its destruction waits for the requests still running, while all else still stands.
  Executor requests_{1};
};

}  // namespace nerolan
