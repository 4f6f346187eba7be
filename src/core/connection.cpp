/*
 * Carries one connection from connect or adoption through watching to its end, keeping a single
 * snapshot under mutex_ and pushing its changes to the sink. step() decides under that mutex what
 * is due, then releases it and starts a request through the tunnel or a TCP probe; request_done
 * and reach_done bring the answers back and set what the next step does. Slow work runs without
 * mutex_, so it carries the generation it began with, and an answer from an older generation
 * changes nothing. connect, disconnect, adoption and the core's own end each raise the generation.
 */
#include "core/connection.h"
#include "core/connection_files.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/ip_address.h"
#include "core/companion_record.h"
#include "core/interfaces.h"
#include "core/kill_switch.h"
#include "core/kill_switch_state.h"
#include "core/probes.h"
#include "core/routes.h"
#include "core/state_file.h"
#include "core/xray_process.h"

namespace nerolan {
namespace {

// A failure line older than this is not the cause of a link lost now.
constexpr std::chrono::seconds kFailureFresh{60};

// With no usable path this gives an empty string, which the callers hand to the log follower
// unchecked.
std::string log_path(Paths& paths, const char* name = kXrayErrorLogFile) {
  auto file = paths.app_data_file(name);
  return file ? *file : std::string();
}

}  // namespace

void Connection::adopt_at_start() {
  // Held from the reading of the record until the child is stored in the shared state, so that
  // nothing else taking this mutex can put a core there in between. It is released before mutex_
  // is taken.
  std::unique_lock<std::mutex> no_connect_meanwhile(xray_.connect_mutex());
  auto recorded = read_companion_record(platform_.paths);
  std::unique_ptr<CompanionChild> child;
  if (recorded && recorded->has_value()) {
    auto adopted = platform_.companions.adopt(**recorded);
    if (adopted) child = std::move(*adopted);
  }
  if (!child) {
    // Nothing of ours runs (no record, a damaged one, or one naming another process): no route
    // may stay pointing at a core that is not there; the other process is left alone.
    auto routes = route_state_path(platform_);
    const bool routed = routes && path_exists(*routes);
    // Only a clean "no record" without a route file ends here. A damaged record, or one whose
    // process was not adopted, goes on to the cleanup even when no route file exists.
    if (recorded && !recorded->has_value() && !routed) return;  // nothing was left up
    forget_companion(platform_.paths);
    forget_connected_server(platform_.paths);
    (void)remove_routes(platform_);
    return;
  }
  auto dir = platform_.paths.app_data_dir();
  auto config = dir ? read_utf8_file(platform_.paths.join(*dir, "runtime.json")) : Result<std::string>(fail(dir.error()));
  auto server = config ? runtime_config_server(*config) : Result<ConnectionServer>(fail(config.error()));
  if (!server) {
    // Ours, but nothing says where it leads: it is stopped, as a disconnect would.
    (void)remove_routes(platform_);
    // The record goes only once the process was ended; after a failed kill it stays, so that a
    // later run can still find the process.
    if (child->kill()) forget_companion(platform_.paths);
    forget_connected_server(platform_.paths);
    return;
  }
  server->name = connected_server_name(platform_.paths, *server);
  auto addresses = routed_addresses(platform_);
  // Without routed addresses only a literal IP can stand in, as no host name is resolved here. If
  // the list stays empty, step() starts no probes and the requests alone judge the link.
  if (addresses.empty() && parse_ip(server->address)) addresses.push_back(server->address);
  {
    auto guard = xray_.lock();
    if (!guard) return;
    guard->child() = std::move(child);
  }
  no_connect_meanwhile.unlock();
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t generation = ++generation_;
  snapshot_.server = *server;
  snapshot_.public_ip.reset();
  snapshot_.state = LinkState::Connecting;
  snapshot_.cause.reset();
  // The port that rules from an earlier run name is not known here, so the kill switch is aimed
  // with 0.
  aimed_port_ = 0;
  // Following starts at the log's present size, so that failures logged before the adoption are
  // not taken for news.
  begin_watching_locked(std::move(addresses), CoreLogFollower::size_of(log_path(platform_.paths)));
  (void)engage_wish(lock, generation);
  (void)refresh_kill_switch_locked();
  push_locked();
  lock.unlock();
  kick();
}

Connection::Connection(Platform platform, XrayState& state, AppSettings settings)
    : platform_(platform), xray_(state), settings_(std::move(settings)) {
  snapshot_.kill_switch.wanted = read_kill_switch_wish(platform_.paths);
  snapshot_.kill_switch.active = kill_switch_active(platform_.paths);
  // Where no thread can take the request, it runs on the watching thread itself.
  run_request_ = [this](std::function<void()> job) {
    try {
      // job is passed on without a move, so that it can still be called below when the executor
      // refuses it or throws.
      if (requests_.post(job)) return;
    } catch (const std::exception&) {
    }
    job();
  };
}

Connection::~Connection() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before the probes are waited for: once this thread runs no more steps, it starts no new
  // probe and the count can fall to zero.
  if (thread_.joinable()) thread_.join();
  // A probe of the server answers exactly once, on the connector's thread: not after we are gone.
  std::unique_lock<std::mutex> lock(mutex_);
  probes_done_.wait(lock, [this] { return probes_in_flight_ == 0; });
}

void Connection::set_sink(Sink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(sink);
}

void Connection::set_request_runner(RequestRunner runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  run_request_ = std::move(runner);
}

void Connection::start_watching(bool adopt_first) {
  // To be called once: assigning to a std::thread that is still joinable terminates the program.
  thread_ = std::thread([this, adopt_first] {
    if (adopt_first) adopt_at_start();
    std::unique_lock<std::mutex> lock(thread_mutex_);
    while (!stopping_) {
      // step() runs without thread_mutex_, so that kick() and the destructor need not wait for a
      // look to finish.
      lock.unlock();
      step();
      bool held = false;
      {
        std::lock_guard<std::mutex> state(mutex_);
        held = up_;
      }
      lock.lock();
      // A kick that comes during step() is not lost: kicked_ is still set when the wait begins, so
      // the wait returns at once. This also covers a connect that sets up_ just after it was read
      // as false.
      const auto woken = [this] { return stopping_ || kicked_; };
      // Held: a look about once a second. Otherwise nothing to watch until a connect kicks.
      if (held) wake_.wait_for(lock, std::chrono::seconds(1), woken);
      else wake_.wait(lock, woken);
      kicked_ = false;
    }
  });
}

void Connection::kick() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    kicked_ = true;
  }
  wake_.notify_all();
}

// The caller holds mutex_, and it stays held while the sink runs, so events arrive in the order of
// their sequence numbers. The sink must therefore not call a method that takes mutex_, such as
// snapshot().
void Connection::push_locked() {
  ++snapshot_.sequence;
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (sink_) sink_(connection_event_json(snapshot_));
}

// The kill switch is read again before the push, so that one event carries both the new state and
// its present standing.
void Connection::enter_locked(LinkState state, std::optional<std::string> cause) {
  snapshot_.state = state;
  snapshot_.cause = std::move(cause);
  (void)refresh_kill_switch_locked();
  push_locked();
}

// Only updates the snapshot and tells whether it changed; pushing is left to the caller, which may
// have more to change first.
bool Connection::refresh_kill_switch_locked() {
  const bool active = kill_switch_active(platform_.paths);
  if (active == snapshot_.kill_switch.active) return false;
  snapshot_.kill_switch.active = active;
  return true;
}

ConnectionSnapshot Connection::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refresh_kill_switch_locked()) push_locked();
  return snapshot_;
}

Result<Value> Connection::connect(const XrayProfile& profile) {
  // A connect while a live core is held answers at once, as xray_connect does: nothing moves.
  if (auto held = xray_status(xray_); held && *held == Value(true)) return xray_connect(platform_, xray_, profile);
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes answers still on their way from an earlier connection stale. If this is generation 5
    // and a disconnect during xray_connect makes it 6, the check afterwards leaves the snapshot to
    // the disconnect.
    generation = ++generation_;
    // Cleared before the core is started: otherwise step() would find no child yet and report the
    // connection as ended.
    up_ = false;
    snapshot_.server = ConnectionServer{profile.name, profile.address, profile.port};
    snapshot_.public_ip.reset();
    snapshot_.kill_switch.error.reset();
    enter_locked(LinkState::Connecting, std::nullopt);
  }
  ConnectDetails details;
  auto connected = xray_connect(platform_, xray_, profile, &details);

  std::unique_lock<std::mutex> lock(mutex_);
  if (generation != generation_) return connected;  // a disconnect came meanwhile
  if (!connected) {
    enter_locked(LinkState::Error, connected.error());
    return connected;
  }
  // While in force, the connect itself pointed the kill switch at these addresses.
  aimed_port_ = kill_switch_active(platform_.paths) ? profile.port : 0;
  begin_watching_locked(std::move(details.addresses), details.log_start);
  (void)write_connected_server(platform_.paths, *snapshot_.server);
  (void)engage_wish(lock, generation);
  // engage_wish lets go of the lock while it works, so a disconnect may have taken over the
  // snapshot since.
  if (generation == generation_) {
    (void)refresh_kill_switch_locked();
    push_locked();
  }
  lock.unlock();
  kick();
  return connected;
}

void Connection::begin_watching_locked(std::vector<std::string> addresses, std::uint64_t log_start) {
  const auto now = platform_.clock.now();
  up_ = true;
  addresses_ = std::move(addresses);
  up_at_ = now;
  next_request_ = now;
  last_verified_ = now;
  next_reach_ = now;
  busy_until_ = {};
  // The running flags must be cleared here. An answer from an older generation returns before it
  // would clear them, and a flag left set would keep step() from ever starting a request or probe
  // for this connection.
  request_running_ = reach_running_ = suspected_ = unreachable_ = false;
  last_request_error_.reset();
  log_.follow(log_path(platform_.paths), log_start, log_path(platform_.paths, kXrayAccessLogFile));
  auto adapter = get_physical_adapter(platform_.interfaces);
  device_ = adapter ? *adapter : std::string();
}

// With the wish on, engages the kill switch on the connection's addresses or re-aims it.
Status Connection::engage_wish(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
  // Called and left with the lock held, but it is released around aim_kill_switch. What the call
  // needs is copied first, and callers must compare the generation again before they rely on the
  // snapshot.
  if (!snapshot_.kill_switch.wanted || !snapshot_.server) return {};
  const auto addresses = addresses_;
  const std::uint16_t port = snapshot_.server->port;
  const std::uint16_t aimed = aimed_port_;
  lock.unlock();
  auto engaged = aim_kill_switch(platform_, addresses, port, aimed);
  lock.lock();
  if (generation == generation_) {
    // Changed only on success, so that after a failure the next attempt still passes the port the
    // rules were last known to name.
    if (engaged) aimed_port_ = port;
    snapshot_.kill_switch.error = engaged ? std::nullopt : std::optional<std::string>(engaged.error());
  }
  return engaged;
}

Result<Value> Connection::disconnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both the generation and up_ change before the core is stopped, so that step() does not
    // report this wanted exit as the core ending on its own.
    ++generation_;
    up_ = false;
    log_.stop();
    enter_locked(LinkState::Disconnecting, std::nullopt);
  }
  auto done = xray_disconnect(platform_, xray_);
  forget_connected_server(platform_.paths);
  std::lock_guard<std::mutex> lock(mutex_);
  if (done) {
    snapshot_.server.reset();
    snapshot_.public_ip.reset();
    enter_locked(LinkState::Disconnected, std::nullopt);
  } else {
    // The server stays in the snapshot, but up_ remains false: a failed disconnect does not resume
    // the watching.
    enter_locked(LinkState::Error, done.error());
  }
  return done;
}

Status Connection::set_kill_switch(bool enabled, const std::optional<std::string>& address,
                                   std::optional<std::uint16_t> port) {
  // Stored first: if the file cannot be written, neither the snapshot nor the rules change.
  if (auto stored = write_kill_switch_wish(platform_.paths, enabled); !stored) return stored;
  std::unique_lock<std::mutex> lock(mutex_);
  snapshot_.kill_switch.wanted = enabled;
  const std::uint64_t generation = generation_;
  Status done;
  if (!enabled) {
    lock.unlock();
    auto disabled = disable_kill_switch(platform_);
    lock.lock();
    if (disabled) aimed_port_ = 0;
    else done = fail(disabled.error());
  } else if (up_) {
    done = engage_wish(lock, generation);
  } else if (address) {
    lock.unlock();
    done = set_kill_switch_blocking(platform_, true, address, port);
    lock.lock();
  }
  snapshot_.kill_switch.error = done ? std::nullopt : std::optional<std::string>(done.error());
  (void)refresh_kill_switch_locked();
  push_locked();
  return done;
}

Status Connection::emergency_reset() {
  auto reset = emergency_reset_kill_switch_blocking(platform_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Reset to unknown whatever the answer was. The wish in the snapshot is untouched, so with it on
  // the next connect engages the kill switch again.
  aimed_port_ = 0;
  snapshot_.kill_switch.error = reset ? std::nullopt : std::optional<std::string>(reset.error());
  (void)refresh_kill_switch_locked();
  push_locked();
  return reset;
}

bool Connection::fresh_failure(std::chrono::steady_clock::time_point now) const {
  // The age counts from when the line was read. A failure read at second 100 still counts at 160
  // and no longer after that; forget_causes ends it sooner.
  return log_.last_failure() && now - last_failure_at_ <= kFailureFresh;
}

std::string Connection::no_link_cause() {
  // The causes go from the most telling to the least: the core's own fresh failure, a server that
  // did not answer the last probe, the last request's error, then a general text.
  if (fresh_failure(platform_.clock.now())) return *log_.last_failure();
  if (unreachable_ && snapshot_.server)
    return fmt::format("Сервер {}:{} не отвечает.", snapshot_.server->address, snapshot_.server->port);
  if (last_request_error_) return fmt::format("Запрос через туннель не прошёл: {}", *last_request_error_);
  return "Запрос через туннель не прошёл.";
}

void Connection::core_ended(std::unique_lock<std::mutex>& lock, const std::string& how) {
  // One more read before the log is let go, since the core may have written its last lines after
  // the previous look.
  if (log_.read_new().failures > 0) last_failure_at_ = platform_.clock.now();
  // The last relevant line: a failure of late, else the newest warning or error of the core.
  const bool fresh = fresh_failure(platform_.clock.now());
  const auto& line = fresh ? log_.last_failure() : log_.last_notable();
  std::string cause = fmt::format("Xray завершился ({})", how.empty() ? "причина неизвестна" : how);
  cause += line ? ": " + *line : ".";
  ++generation_;
  up_ = false;
  log_.stop();
  snapshot_.public_ip.reset();
  enter_locked(LinkState::Error, std::move(cause));
  // Released before connect_mutex is waited for, so that snapshot() and the commands are not held
  // up and the two mutexes are not held together. The caller gets the lock back unlocked.
  lock.unlock();
  // The routes go; a kill switch in force stays in force. Not while a new connect runs.
  std::lock_guard<std::mutex> connects(xray_.connect_mutex());
  (void)remove_routes(platform_);
  forget_companion(platform_.paths);
  forget_connected_server(platform_.paths);
}

void Connection::step() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool kill_switch_moved = refresh_kill_switch_locked();
  if (!up_) {
    if (kill_switch_moved) push_locked();
    return;
  }
  std::string how;
  bool ended = false;
  if (auto guard = xray_.lock()) {
    auto& child = guard->child();
    // An empty slot counts as ended too; how then stays empty and the cause says that the reason
    // is unknown. If the shared state cannot be locked, this check is left to the next look.
    if (!child || child->has_exited()) {
      ended = true;
      if (child) how = child->exit_description();
      child.reset();
    }
  }
  if (ended) return core_ended(lock, how);

  const auto now = platform_.clock.now();
  const auto news = log_.read_new();
  if (news.accepted > 0) busy_until_ = now + kBusyWindow;
  if (news.failures > 0) last_failure_at_ = now;
  if (kill_switch_moved) push_locked();

  bool request = false;
  bool reach = false;
  switch (snapshot_.state) {
    case LinkState::Connecting:
      // Failed requests do not end Connecting, only this deadline does. With requests that time
      // out after 4 seconds and a retry 1 second later, they start at about 0 and 5, and at 10 the
      // state becomes NoLink.
      if (now - up_at_ >= kVerifyDeadline) {
        enter_locked(LinkState::NoLink, no_link_cause());
        next_request_ = now + kVerifyRetry;
        next_reach_ = now;
      } else {
        request = now >= next_request_;
        reach = now >= next_reach_;  // so that a silent server is named as the cause
        if (reach) next_reach_ = now + kReachNoLink;
      }
      break;
    case LinkState::Connected:
      if (news.failures > 0) suspected_ = true;  // a failed dial: confirmed or cleared by a request
      request = suspected_ || now - last_verified_ >= kRecheck;
      reach = now >= next_reach_;
      // With the last accepted connection seen at second 100, busy_until_ is 110: a probe at 105
      // sets the next for 108, one at 112 sets it for 122.
      if (reach) next_reach_ = now + (now < busy_until_ ? kReachBusy : kReachIdle);
      break;
    case LinkState::NoLink:
      // A failure the core logged since is the truer cause than the one known on entering.
      if (news.failures > 0 && log_.last_failure() && snapshot_.cause != log_.last_failure()) {
        snapshot_.cause = log_.last_failure();
        push_locked();
      }
      // Connections that came in without a failure, or the server reachable again, suggest recovery.
      if (news.accepted > 0 && news.failures == 0) next_request_ = now;
      request = now >= next_request_;
      reach = now >= next_reach_;
      if (reach) next_reach_ = now + kReachNoLink;
      break;
    default:
      break;
  }
  request = request && !request_running_;
  // next_reach_ has already moved on, so a turn that finds a probe still running is skipped, not
  // made up for.
  reach = reach && !reach_running_ && snapshot_.server && !addresses_.empty();
  const std::uint64_t generation = generation_;
  ConnectProbe probe;
  if (reach) {
    for (const auto& address : addresses_)
      if (auto ip = parse_ip(address)) probe.addresses.push_back(SocketAddress{*ip, snapshot_.server->port});
    probe.timeout = kReachTimeout;
    probe.device = device_;
    // If no address parses as an IP there is nothing to probe, and reach_running_ must stay false
    // because no answer would come to clear it.
    reach = !probe.addresses.empty();
    reach_running_ = reach;
  }
  // Set before the request starts: a runner may finish it in place, and request_done would then
  // clear the flag before it was set.
  if (request) request_running_ = true;
  lock.unlock();
  // The probe goes first because it answers through a callback, while a request run in place can
  // occupy this thread until its timeout.
  if (reach) start_reach(generation, std::move(probe));
  if (request) start_request(generation);
}

void Connection::start_request(std::uint64_t generation) {
  RequestRunner runner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that it can be called without mutex_, which request_done takes, possibly on this
    // same thread.
    runner = run_request_;
    request_started_ = platform_.clock.now();
  }
  runner([this, generation] {
    request_done(generation, get_public_ip(platform_.http, settings_.ip_echo_host, kTunnelRequestTimeout));
  });
}

void Connection::request_done(std::uint64_t generation, Result<std::string> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_ || !up_) return;
  request_running_ = false;
  const auto now = platform_.clock.now();
  if (answer) {
    last_verified_ = now;
    log_.forget_causes();  // what failed before a request got through is no cause any more
    suspected_ = false;
    unreachable_ = false;
    last_request_error_.reset();
    const bool ip_changed = snapshot_.public_ip != *answer;
    // Stored before the state is entered, so that the event announcing Connected already carries
    // the address.
    snapshot_.public_ip = std::move(*answer);
    if (snapshot_.state != LinkState::Connected) enter_locked(LinkState::Connected, std::nullopt);
    else if (ip_changed) push_locked();
    return;
  }
  last_request_error_ = answer.error();
  switch (snapshot_.state) {
    case LinkState::Connecting:
      next_request_ = now + kVerifyRetry;
      break;
    case LinkState::Connected:
      suspected_ = false;
      // The next request waits 15 seconds, but a probe is due at once and then every 2, so a
      // server that comes back is noticed sooner and brings the request forward.
      next_request_ = now + kNoLinkRecheck;
      next_reach_ = now;
      enter_locked(LinkState::NoLink, no_link_cause());
      break;
    // With up_ set this is NoLink. Say a request began at 100 and fails at 104: if the server came
    // back at 102, the next is due at once; if it came back at 98, it waits until 119.
    default:
      // A request that began before the server answered again says nothing of it now.
      next_request_ = back_at_ > request_started_ ? now : now + kNoLinkRecheck;
      break;
  }
}

void Connection::start_reach(std::uint64_t generation, ConnectProbe probe) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the probe is handed over, as its answer may arrive before probe() returns.
    ++probes_in_flight_;
  }
  platform_.tcp.probe(std::move(probe), [this, generation](ConnectTimes times) {
    bool reached = false;
    // One address that accepts is enough for the server to count as reached.
    for (const auto& time : times) reached = reached || time.has_value();
    reach_done(generation, reached);
  });
}

void Connection::reach_done(std::uint64_t generation, bool reached) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lowered before the generation check, since the destructor waits for outdated probes as well.
  // The notification is sent with mutex_ held, so the destructor cannot go on to destroy the
  // condition variable during the call.
  --probes_in_flight_;
  probes_done_.notify_all();
  if (generation != generation_ || !up_) return;
  reach_running_ = false;
  const bool was_unreachable = unreachable_;
  unreachable_ = !reached;
  // Silence alone does not end Connected; it makes the next step() send a request, whose answer
  // decides.
  if (!reached && snapshot_.state == LinkState::Connected) suspected_ = true;
  if (reached && was_unreachable) {
    back_at_ = platform_.clock.now();
    if (snapshot_.state == LinkState::NoLink) next_request_ = back_at_;
  }
}

}  // namespace nerolan
