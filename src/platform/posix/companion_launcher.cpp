#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

extern char** environ;

namespace nerolan::posix {
namespace {

constexpr std::chrono::milliseconds kTermGrace{1000};
constexpr std::chrono::milliseconds kKillWait{5000};

// "BOOT_ID:START_TIME" of a live or not yet reaped process: the start time (in clock ticks
// after boot, field 22 of /proc/PID/stat) tells apart every process that had this id since
// boot, the boot id every boot. Nothing when there is no such process.
std::string start_mark(pid_t pid) {
  static const std::string boot_id = [] {
    auto text = read_whole_file("/proc/sys/kernel/random/boot_id", 256);
    return text ? std::string(trim_unicode(*text)) : std::string();
  }();
  auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid), 4096);
  if (!stat || boot_id.empty()) return {};
  // The command name (field 2) may hold blanks and parentheses: count from the last ')'.
  const auto name_end = stat->rfind(')');
  if (name_end == std::string::npos) return {};
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) return boot_id + ":" + std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return {};
}

// An owned descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// True once the process behind the pidfd has ended (a pidfd turns readable then).
bool wait_pidfd(int pidfd, std::chrono::milliseconds timeout) {
  pollfd entry{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Shared by the handle and the waiter thread; whichever lives longer frees it.
struct ChildState {
  ChildState(pid_t id, std::string mark) : pid(id), start(std::move(mark)) {}
  const pid_t pid;
  const std::string start;
  std::mutex mutex;
  std::condition_variable ended;
  bool reaped = false;  // guarded by mutex; once true the id may belong to another process
  int status = 0;       // the wait status, once reaped
};

// Waits without reaping, then reaps under the mutex: kill() holding the same mutex sees either
// an unreaped process (alive or a zombie, its id still ours) or `reaped`.
void reap_when_ended(const std::shared_ptr<ChildState>& state) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(state->mutex);
  int status = 0;
  while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state->status = status;
  state->reaped = true;
  state->ended.notify_all();
}

class Child final : public PosixCompanionChild {
 public:
  explicit Child(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

  pid_t pid() const override { return state_->pid; }

  CompanionIdentity identity() override { return {state_->pid, state_->start}; }

  bool has_exited() override {
    std::lock_guard lock(state_->mutex);
    return state_->reaped;
  }

  std::string exit_description() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) return {};
    if (WIFEXITED(state_->status)) return fmt::format("exit code {}", WEXITSTATUS(state_->status));
    if (WIFSIGNALED(state_->status)) return fmt::format("signal {}", WTERMSIG(state_->status));
    return {};
  }

  bool wait_for_exit(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [this] { return state_->reaped; });
  }

  // Asks the process to end with SIGTERM, so it can take its interface down, and ends it with
  // SIGKILL when it has not within the grace time. The waiter thread reaps it; a reaped
  // process is never signalled.
  Status kill() override {
    if (auto asked = signal(SIGTERM); !asked) return asked;
    if (wait_for_exit(kTermGrace)) return {};
    return signal(SIGKILL);
  }

 private:
  Status signal(int number) {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    if (::kill(state_->pid, number) != 0)
      return fail(fmt::format("cannot stop process {}: {}", state_->pid, std::strerror(errno)));
    return {};
  }

  std::shared_ptr<ChildState> state_;
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::string companion_dir() {
  if (const char* dir = std::getenv("NEROLAN_COMPANION_DIR"); dir && *dir) return dir;
  auto program = PathsImpl{}.program_path();
  return program ? std::filesystem::path(*program).parent_path().string() : std::string();
}

// The full path of NAME in the program's folder when an executable file lies there.
std::optional<std::string> beside_program(const std::string& name) {
  const std::string dir = companion_dir();
  if (dir.empty()) return std::nullopt;
  const auto candidate = std::filesystem::path(dir) / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
  return candidate.string();
}

Result<pid_t> start(const std::string& name, const std::vector<std::string>& args) {
  const auto local = beside_program(name);
  const std::string& program = local ? *local : name;

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  SpawnAttributes attributes;
  auto argv = spawn_argv(program, args);

  pid_t pid = 0;
  const int rc = local ? ::posix_spawn(&pid, program.c_str(), &spawn.actions, &attributes.attr, argv.data(), environ)
                       : ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &attributes.attr, argv.data(), environ);
  if (rc == ENOENT && !local) {
    return fail(fmt::format("{} was found neither in {} nor on PATH", name, companion_dir()));
  }
  if (rc != 0) return fail(fmt::format("{}: {}", program, std::strerror(rc)));
  return pid;
}

}  // namespace

Result<std::unique_ptr<CompanionChild>> CompanionLauncherImpl::spawn(const std::string& name,
                                                                     const std::vector<std::string>& args) {
  auto pid = start(name, args);
  if (!pid) return fail(pid.error());
  // Read before the waiter may reap it: until then /proc still shows this very process.
  auto state = std::make_shared<ChildState>(*pid, start_mark(*pid));
  try {
    std::thread([state] { reap_when_ended(state); }).detach();
  } catch (const std::system_error& error) {
    // Without a waiter nobody could reap it: stop it now rather than lose track of it.
    ::kill(*pid, SIGKILL);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(fmt::format("cannot watch {}: {}", name, error.what()));
  }
  return std::make_unique<Child>(std::move(state));
}

// The pidfd pins the process it was opened for: once its start mark matches the record, every
// signal sent through it reaches that process and no other, even if the id is reused meanwhile.
Result<bool> CompanionLauncherImpl::end_process(const CompanionIdentity& identity) {
  if (identity.pid <= 0 || identity.pid > INT32_MAX || identity.start.empty()) return false;
  const auto pid = static_cast<pid_t>(identity.pid);
  Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    if (errno == ESRCH) return false;
    return fail(fmt::format("cannot open process {}: {}", pid, std::strerror(errno)));
  }
  if (start_mark(pid) != identity.start) return false;  // ended, or the id is another's now
  const auto send = [&](int number) { return ::syscall(SYS_pidfd_send_signal, pidfd.get(), number, nullptr, 0) == 0; };
  if (!send(SIGTERM)) {
    if (errno == ESRCH) return false;
    return fail(fmt::format("cannot stop process {}: {}", pid, std::strerror(errno)));
  }
  if (wait_pidfd(pidfd.get(), kTermGrace)) return true;
  if (!send(SIGKILL) && errno != ESRCH) return fail(fmt::format("cannot stop process {}: {}", pid, std::strerror(errno)));
  (void)wait_pidfd(pidfd.get(), kKillWait);
  return true;
}

namespace {

// A companion of an earlier run, held through a pidfd: never our child, so never reaped here.
class AdoptedChild final : public CompanionChild {
 public:
  AdoptedChild(int pidfd, CompanionIdentity identity) : pidfd_(pidfd), identity_(std::move(identity)) {}
  bool has_exited() override { return wait_pidfd(pidfd_.get(), std::chrono::milliseconds(0)); }
  CompanionIdentity identity() override { return identity_; }
  Status kill() override {
    const auto send = [&](int number) { return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0) == 0; };
    if (has_exited()) return {};
    if (!send(SIGTERM) && errno != ESRCH) return fail(fmt::format("cannot stop process {}: {}", identity_.pid, std::strerror(errno)));
    if (wait_pidfd(pidfd_.get(), kTermGrace)) return {};
    if (!send(SIGKILL) && errno != ESRCH) return fail(fmt::format("cannot stop process {}: {}", identity_.pid, std::strerror(errno)));
    (void)wait_pidfd(pidfd_.get(), kKillWait);
    return {};
  }

 private:
  Descriptor pidfd_;
  CompanionIdentity identity_;
};

}  // namespace

Result<std::unique_ptr<CompanionChild>> CompanionLauncherImpl::adopt(const CompanionIdentity& identity) {
  if (identity.pid <= 0 || identity.pid > INT32_MAX || identity.start.empty()) return std::unique_ptr<CompanionChild>();
  const auto pid = static_cast<pid_t>(identity.pid);
  Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    if (errno == ESRCH) return std::unique_ptr<CompanionChild>();
    return fail(fmt::format("cannot open process {}: {}", pid, std::strerror(errno)));
  }
  if (start_mark(pid) != identity.start) return std::unique_ptr<CompanionChild>();
  const int fd = pidfd.release();
  return std::unique_ptr<CompanionChild>(std::make_unique<AdoptedChild>(fd, identity));
}

}  // namespace nerolan::posix
