#include "core/xray_process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/wait.h"
#include "core/companion_record.h"
#include "core/core_log.h"
#include "core/interfaces.h"
#include "core/kill_switch.h"
#include "core/routes.h"
#include "core/xray_config.h"

namespace nerolan {
namespace {

constexpr const char* kInterrupted = "Подключение прервано: во время подключения Xray был отключён.";
constexpr WaitLimit kTunWait{120, std::chrono::milliseconds(25)};
constexpr WaitLimit kTunGoneWait{30, std::chrono::milliseconds(25)};
constexpr std::chrono::milliseconds kTunRecheck{100};

// Xray appends to its logs: emptied before it starts, they keep no line of an earlier connection.
// Answers where the new lines of the error log begin (its size when it could not be emptied).
std::uint64_t empty_core_logs(Paths& paths) {
  auto access = paths.app_data_file(kXrayAccessLogFile);
  if (access) (void)empty_log(paths, *access);
  auto error = paths.app_data_file(kXrayErrorLogFile);
  if (!error) return 0;
  (void)empty_log(paths, *error);
  return CoreLogFollower::size_of(*error);
}

// Up to 30 checks, 25 ms apart, for the TUN interface to go. True when it is gone.
bool wait_for_tun_gone(Platform& platform) {
  return wait_until(platform.sleeper, kTunGoneWait, [&] { return !interface_exists(platform.interfaces, kTunAlias); });
}

// Xray's TUN interface within 3 s; `give_up` (a child that ended, say) stops the wait. With a
// watch of the interfaces the table is read again when they change (and every 100 ms, for
// `give_up` and for a watch whose notice never comes); without one, every 25 ms, 120 times.
template <class GiveUp>
bool wait_for_tun(Platform& platform, InterfaceWatch* watch, GiveUp&& give_up) {
  const auto present = [&] { return interface_exists(platform.interfaces, kTunAlias); };
  if (watch == nullptr) return wait_until(platform.sleeper, kTunWait, present, give_up);
  const auto deadline = platform.clock.now() + kTunWait.checks * kTunWait.pause;
  while (true) {
    if (present()) return true;
    if (give_up()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform.clock.now());
    if (left <= std::chrono::milliseconds(0)) return false;
    watch->wait(std::min(left, kTunRecheck));
  }
}

// As wait_for_tun_gone; when the interface is there at the first check, it is held by the
// companion an earlier run of the program left (this run holds none): that one, and only
// that one, is ended before the wait goes on.
bool wait_for_tun_freed(Platform& platform) {
  bool asked = false;
  return wait_until(platform.sleeper, kTunGoneWait, [&] {
    if (!interface_exists(platform.interfaces, kTunAlias)) return true;
    if (!std::exchange(asked, true)) (void)end_recorded_companion(platform);
    return false;
  });
}

// Runs `work` on a thread of its own; where no thread can be made, at once on this one.
template <class Work>
std::future<Status> start_task(Work&& work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    std::promise<Status> done;
    done.set_value(work());
    return done.get_future();
  }
}

bool is_live(const std::unique_ptr<CompanionChild>& child) { return child != nullptr && !child->has_exited(); }

}  // namespace

Status check_wintun(Platform& platform) {
  auto dir = platform.paths.resource_dir();
  if (!dir) return fail(fmt::format("Не удалось определить путь к wintun.dll: {}", dir.error()));
  const std::string path = platform.paths.join(*dir, "wintun.dll");
  if (!path_exists(path))
    return fail(fmt::format("В установленном Nerolan отсутствует wintun.dll.\n\nОжидаемый ресурс:\n{}", path));
  return {};
}

std::string last_lines(std::string_view text, std::size_t count) {
  const auto lines = split_lines(text);
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

Result<std::string> xray_error_log(Platform& platform) {
  auto found = platform.paths.app_data_file(kXrayErrorLogFile);
  if (!found) return fail(found.error());
  const std::string& path = *found;

  if (!path_exists(path)) return std::string("Лог Xray пока не создан.");
  // Only the end of a log that may have grown without bound is read: its last 200 lines.
  auto text = read_utf8_file_tail(path);
  if (!text) return fail(fmt::format("Не удалось прочитать {}: {}", path, text.error()));
  return last_lines(*text, kErrorLogLines);
}

Status check_profile(const XrayProfile& profile) {
  if (is_blank(profile.address)) return fail("Server address is empty");
  if (profile.port == 0) return fail("Server port is invalid");
  if (is_blank(profile.id)) return fail("VLESS UUID is empty");
  if (is_reality_security(profile.security)) {
    if (is_blank(profile.publicKey)) return fail("REALITY public key is empty");
    if (is_blank(profile.serverName)) return fail("REALITY server name is empty");
  }
  return {};
}

Result<Value> xray_connect(Platform& platform, XrayState& state, const XrayProfile& profile,
                           ConnectDetails* details) {
  if (auto wintun = check_wintun(platform); !wintun) return fail(wintun.error());

  std::lock_guard<std::mutex> one_connect_at_a_time(state.connect_mutex());
  std::uint64_t disconnects_at_start = 0;
  {
    auto guard = state.lock();
    if (!guard) return fail(guard.error());
    if (is_live(guard->child())) return Value(nullptr);
    guard->child().reset();  // an Xray that has ended does not count as connected
    disconnects_at_start = guard->disconnects();
  }

  if (auto checked = check_profile(profile); !checked) return fail(checked.error());
  // The interface of an Xray that is still going away must not pass for the new one's.
  if (!wait_for_tun_freed(platform))
    return fail(fmt::format("Интерфейс {} ещё занят прежним процессом Xray.", kTunAlias));
  // The server is resolved once per connect, by the kill switch: its rules and saved addresses,
  // the routes and the route file all name the same addresses, even under round-robin DNS.
  auto server_addresses = connect_server_addresses(platform, profile.address, profile.port);
  if (!server_addresses) return fail(server_addresses.error());
  if (details != nullptr) details->addresses = *server_addresses;

  auto config_path = write_runtime_config(platform.paths, profile);
  if (!config_path) return fail(config_path.error());

  // Watched from before the start, so no change of the interfaces goes unnoticed.
  const auto watch = platform.interfaces.watch();
  // The direct routes are added while Xray starts: they only have to stand before the TUN routes.
  std::atomic<bool> routes_failed = false;
  auto server_routes = start_task([&, addresses = std::move(*server_addresses)] {
    auto installed = install_server_routes(platform, addresses);
    if (!installed) routes_failed = true;
    return installed;
  });
  // Whatever ends the connect waits for the direct routes first: their file and runs are done.
  const auto routes_done = [&] { return server_routes.get(); };

  const std::uint64_t log_start = empty_core_logs(platform.paths);
  if (details != nullptr) details->log_start = log_start;
  auto child = platform.companions.spawn("xray", {"run", "-c", *config_path});
  if (!child) {
    (void)routes_done();
    (void)remove_routes(platform);
    return fail(fmt::format("Не удалось запустить Xray: {}", child.error()));
  }
  // A disconnect meanwhile has ended this Xray already (it is the recorded companion).
  const auto interrupted = [&] {
    auto guard = state.lock();
    return guard && guard->disconnects() != disconnects_at_start;
  };
  const auto abandon = [&](std::string text) -> Result<Value> {
    if ((*child)->has_exited() || (*child)->kill()) forget_companion(platform.paths);
    (void)remove_routes(platform);
    if (interrupted()) text = kInterrupted;
    return fail(std::move(text));
  };
  // Recorded at once, so that a later run of the program can end it even if this one quits.
  if (auto recorded = record_companion(platform.paths, (*child)->identity()); !recorded) {
    (void)routes_done();
    return abandon(fmt::format("Не удалось записать сведения о процессе Xray: {}", recorded.error()));
  }

  const bool tun_up = wait_for_tun(platform, watch.get(), [&] { return (*child)->has_exited() || routes_failed; });
  if (auto routes = routes_done(); !routes) return abandon(routes.error());
  if (!tun_up) return abandon(fmt::format("Xray запустился, но интерфейс {} не появился за 3 секунды.", kTunAlias));
  if (auto tun_routes = install_tun_routes(platform); !tun_routes)
    return abandon(fmt::format("TUN поднялся, но Windows-маршруты не установились: {}", tun_routes.error()));

  {
    auto guard = state.lock();
    if (!guard) return fail(guard.error());  // Xray keeps running, unrecorded
    if (guard->disconnects() == disconnects_at_start) {
      guard->child() = std::move(*child);
      return Value(nullptr);
    }
  }
  return abandon(kInterrupted);
}

Result<Value> xray_disconnect(Platform& platform, XrayState& state) {
  auto guard = state.lock();
  if (!guard) return fail(guard.error());
  ++guard->disconnects();  // a connect still on its way gives up its Xray

  if (auto removed = remove_routes(platform); !removed) return fail(removed.error());
  const auto child = std::move(guard->child());
  if (child) {
    if (auto killed = child->kill(); !killed) return fail(killed.error());
  }
  // The companion an earlier run of the program started, when this run holds none of its own.
  if (auto ended = end_recorded_companion(platform); !ended) return fail(ended.error());
  (void)wait_for_tun_gone(platform);  // an interface still there afterwards is not an error
  return Value(nullptr);
}

Result<Value> xray_status(XrayState& state) {
  auto guard = state.lock();
  if (!guard) return fail(guard.error());
  return Value(is_live(guard->child()));
}

}  // namespace nerolan
