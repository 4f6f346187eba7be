#pragma once
// The Linux implementations of the platform interfaces.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/installer.h"
#include "platform/platform.h"
#include "platform/probe_loop.h"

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
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) override;  // log_file.cpp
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
  // Through a pidfd, after matching the boot id and start time of /proc/PID/stat: SIGTERM,
  // then SIGKILL after a second.
  Result<bool> end_process(const CompanionIdentity& identity) override;
  // Through a pidfd opened and matched as above; its exit is seen through the pidfd.
  Result<std::unique_ptr<CompanionChild>> adopt(const CompanionIdentity& identity) override;
};

// /sys/class/net, plus the rows of the JSON file named by NEROLAN_IFTABLE_FILE.
class InterfaceTableImpl final : public InterfaceTable {
 public:
  InterfaceTableResult rows() override;
  // Netlink link and address messages, and changes in the table file's folder.
  std::unique_ptr<InterfaceWatch> watch() override;
};

// getaddrinfo with stream sockets only.
class ResolverImpl final : public Resolver {
 public:
  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override;
};

// One file per target in the "secrets" folder of the application data folder: folder 0700,
// file 0600, written atomically. Blobs over 2560 bytes are refused, as the Credential
// Manager refuses them. The user name is not kept. A save cut by a kill leaves no named
// copy of the value except in a moment between two system calls; such copies (".*.tmp") are
// removed on the store's first use in a process and on every delete.
class CredentialStoreImpl final : public CredentialStore {
 public:
  explicit CredentialStoreImpl(Paths& paths) : paths_(paths) {}
  Status write(std::string_view target, std::string_view user, std::string_view blob) override;
  std::optional<std::string> read(std::string_view target) override;
  void remove(std::string_view target) override;

 private:
  Result<std::string> entry_path(std::string_view target, bool create_folder);
  // Removes the temporary files of cut saves from the folder of the entries.
  static void remove_leftovers(const std::string& dir);
  // The first use in this process removes them once.
  void first_use(const std::string& dir);
  Paths& paths_;
  std::once_flag swept_;
};

// libcurl, a new easy handle per request. `test_ca_file` (tests only) replaces the
// system's certificate authorities by those of one PEM file; verification stays on.
class HttpClientImpl final : public HttpClient {
 public:
  HttpClientImpl() = default;
  explicit HttpClientImpl(std::string test_ca_file) : ca_file_(std::move(test_ca_file)) {}
  std::expected<HttpResponse, HttpError> get(const HttpRequest& request) override;
  std::optional<std::string> decode(std::string_view charset, std::string_view bytes) override;
  // libcurl's transfer-info callback supplies the ticks.
  std::expected<void, HttpError> get_streamed(const HttpRequest& request, HttpStreamHandler& handler) override;

 private:
  std::string ca_file_;
};

// Linux has no install step for updates: start() always answers kLinuxInstallError.
inline constexpr const char* kLinuxInstallError =
    "Installing updates is not supported on Linux: the update was downloaded and verified, but not installed";
class PackageInstallerImpl final : public PackageInstaller {
 public:
  Status start(const std::string& path, PackageKind kind) override;
};

// The probe loop's sockets on Linux: epoll, with an eventfd to wake its wait. Throws when
// the system refuses them.
std::unique_ptr<ProbeSockets> make_probe_sockets();

// Raises the soft limit of open files to the hard limit; answers the soft limit the process
// has then (nothing: none, or it cannot be read). The probe loop sizes its window by it, so
// call it at start, before the first probe.
std::optional<std::uint64_t> raise_open_file_limit();

// A non-blocking connect waited for with poll; batches of probes on one epoll loop, started
// with the first batch, its window sized by the open-file limit of that moment.
// SO_BINDTODEVICE takes the probes to their device.
class TcpConnectorImpl final : public TcpConnector {
 public:
  TcpConnectorImpl();
  // Ends the loop at once: every batch under way is answered, its connects not made.
  ~TcpConnectorImpl() override;
  Status connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) override;
  void probe(ConnectProbe batch, ConnectProbeDone done) override;

 private:
  LazyProbeLoop loop_;
};

// Owns one of each and hands them out as a Platform. `test_ca_file` (test builds only)
// is handed to the HTTP client.
class PosixPlatform {
 public:
  PosixPlatform() = default;
  explicit PosixPlatform(std::string test_ca_file) : http_(std::move(test_ca_file)) {}

  Platform platform() {
    return Platform{processes_, companions_, paths_,       clock_, sleeper_,
                    interfaces_, resolver_,  credentials_, http_,  tcp_};
  }

 private:
  ProcessRunnerImpl processes_;
  CompanionLauncherImpl companions_;
  PathsImpl paths_;
  SteadyClock clock_;
  ThreadSleeper sleeper_;
  InterfaceTableImpl interfaces_;
  ResolverImpl resolver_;
  CredentialStoreImpl credentials_{paths_};
  HttpClientImpl http_;
  TcpConnectorImpl tcp_;
};

}  // namespace nerolan::posix
