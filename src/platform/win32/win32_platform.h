#pragma once
// The Windows implementations of the platform interfaces.

#include <memory>

#include "platform/platform.h"

namespace nerolan::win32 {

// Starts the program through the system's program search (the program's folder, the
// current folder, the system folders, then PATH; ".exe" is added when the name has no
// extension). Standard input is the NUL device; both outputs go to pipes that are read
// together, and reading stops once the child has ended and its output is taken, even when
// a process it started still holds the pipes open. The child inherits no other handle.
class ProcessRunnerImpl final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessRequest& request) override;
};

// Application data: the user's roaming application-data folder joined with
// "com.nerolan.desktop". Resources: the folder of the executable.
// `owner_only` changes nothing here: files take the permissions of their folder, and the
// roaming application-data folder is already the user's own.
class PathsImpl final : public Paths {
 public:
  Result<std::string> app_data_dir() override;
  Result<std::string> resource_dir() override;
  Result<std::string> program_path() override;
  char separator() const override { return '\\'; }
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

// Starts "NAME.exe" from the executable's folder without a console window; its standard
// streams are the NUL device, so it never blocks on output nobody reads.
class CompanionLauncherImpl final : public CompanionLauncher {
 public:
  Result<std::unique_ptr<CompanionChild>> spawn(const std::string& name,
                                                const std::vector<std::string>& args) override;
};

// Owns one of each and hands them out as a Platform.
class Win32Platform {
 public:
  Platform platform() { return Platform{processes_, companions_, paths_, clock_, sleeper_}; }

 private:
  ProcessRunnerImpl processes_;
  CompanionLauncherImpl companions_;
  PathsImpl paths_;
  SteadyClock clock_;
  ThreadSleeper sleeper_;
};

}  // namespace nerolan::win32
