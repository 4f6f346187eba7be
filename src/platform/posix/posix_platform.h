#pragma once
// The Linux implementations of the platform interfaces.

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
