#pragma once
// The Linux implementations of the platform interfaces.

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "platform/platform.h"

namespace nerolan::posix {

class ProcessRunnerImpl final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessRequest& request) override;
};

// $NEROLAN_DATA_DIR, else $XDG_DATA_HOME or ~/.local/share joined with "com.nerolan.desktop".
// Resources: $NEROLAN_RESOURCE_DIR, else the program's own folder.
class PathsImpl final : public Paths {
 public:
  Result<std::string> app_data_dir() override;
  Result<std::string> resource_dir() override;
  Result<std::string> program_path() override;
  char separator() const override { return '/'; }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds duration) override;
};

// A companion started by CompanionLauncherImpl. A detached waiter thread reaps it when it ends,
// under the child's mutex, also after the handle is gone; kill() signals only an unreaped
// process, so it can never hit a reused process id.
class PosixCompanionChild : public CompanionChild {
 public:
  virtual pid_t pid() const = 0;
  // True once the process has ended and been reaped; false when `timeout` passed first.
  virtual bool wait_for_exit(std::chrono::milliseconds timeout) = 0;
};

// Starts NAME from the program's folder ($NEROLAN_COMPANION_DIR, else the folder of the running
// executable) when a file of that name lies there, else through a search of PATH (how the
// end-to-end runs put the stand-in in place). Standard input and both outputs are /dev/null, so
// the child can never block on output; no other descriptor reaches it. The child gets its own
// process group and default signal handling: a Ctrl-C meant for the program does not reach it,
// and neither destroying the handle nor the program's exit stops it (after our exit, init reaps it).
// spawn() answers a PosixCompanionChild.
class CompanionLauncherImpl final : public CompanionLauncher {
 public:
  Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name,
                                                const std::vector<std::string>& args) override;
};

// /sys/class/net, plus the rows of the JSON file named by NEROLAN_IFTABLE_FILE.
class InterfaceTableImpl final : public InterfaceTable {
 public:
  InterfaceTableResult rows() override;
};

// getaddrinfo with stream sockets only.
class ResolverImpl final : public Resolver {
 public:
  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override;
};

// Owns one of each and hands them out as a Platform.
class PosixPlatform {
 public:
  Platform platform() { return Platform{processes_, companions_, paths_, clock_, sleeper_, interfaces_, resolver_}; }

 private:
  ProcessRunnerImpl processes_;
  CompanionLauncherImpl companions_;
  PathsImpl paths_;
  SteadyClock clock_;
  ThreadSleeper sleeper_;
  InterfaceTableImpl interfaces_;
  ResolverImpl resolver_;
};

}  // namespace nerolan::posix
