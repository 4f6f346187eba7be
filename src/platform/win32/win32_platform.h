#pragma once
// The Windows implementations of the platform interfaces.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/probe_loop.h"

namespace nerolan::win32 {

// Starts a program without ever searching the current folder or PATH: "powershell.exe" and
// "schtasks.exe" (also without ".exe", any case) always from their place under the system
// folder (SYSTEM\WindowsPowerShell\v1.0\powershell.exe, SYSTEM\schtasks.exe); any other
// bare name from the program's own folder, the system folder or the Windows folder, in that
// order (".exe" is added when the name has no extension); a name with a folder part is used
// as given. Standard input is the NUL device; both outputs go to pipes that are read
// together, and reading stops once the child has ended and its output is taken, even when
// a process it started still holds the pipes open. The child inherits no other handle.
class ProcessRunnerImpl final : public ProcessRunner {
 public:
  // The system folder is GetSystemDirectoryW's. Tests name a folder of their own, which then
  // stands for the system folder in every lookup above.
  ProcessRunnerImpl() = default;
  explicit ProcessRunnerImpl(std::wstring system_folder) : system_folder_(std::move(system_folder)) {}
  Result<ProcessOutput> run(const ProcessRequest& request) override;

 private:
  std::wstring system_folder_;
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
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) override;  // log_file.cpp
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
  // Opens the process, checks its creation time while the handle is held, then terminates it.
  Result<bool> end_process(const CompanionIdentity& identity) override;
  Result<std::unique_ptr<CompanionChild>> adopt(const CompanionIdentity& identity) override;
};

// GetIfTable2, read afresh on every call and freed with FreeMibTable.
class InterfaceTableImpl final : public InterfaceTable {
 public:
  InterfaceTableResult rows() override;
  // NotifyIpInterfaceChange; none when the registration fails.
  std::unique_ptr<InterfaceWatch> watch() override;
};

// Winsock's GetAddrInfoW with stream sockets only; Winsock is started on first use.
class ResolverImpl final : public Resolver {
 public:
  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override;
};

// The Credential Manager: generic credentials kept for the user on this computer
// (CRED_PERSIST_LOCAL_MACHINE), the blob stored as given. Blobs over 2560 bytes are
// refused with the error Windows' Credential Manager gives them (RPC_X_BAD_STUB_DATA).
class CredentialStoreImpl final : public CredentialStore {
 public:
  Status write(std::string_view target, std::string_view user, std::string_view blob) override;
  std::optional<std::string> read(std::string_view target) override;
  void remove(std::string_view target) override;
};

// WinHTTP, a new session per request; certificates are verified against the system's
// store. Bodies are decoded through the system's code pages.
class HttpClientImpl final : public HttpClient {
 public:
  std::expected<HttpResponse, HttpError> get(const HttpRequest& request) override;
  std::optional<std::string> decode(std::string_view charset, std::string_view bytes) override;
  std::expected<void, HttpError> get_streamed(const HttpRequest& request, HttpStreamHandler& handler) override;
};

// The probe loop's sockets on Windows: WSAPoll, with a loopback UDP socket to wake its wait.
// Throws when Winsock refuses them.
std::unique_ptr<ProbeSockets> make_probe_sockets();

// A non-blocking connect waited for with select; batches of probes on one WSAPoll loop,
// started with the first batch. IP_UNICAST_IF / IPV6_UNICAST_IF take the probes to their
// device.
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

// Owns one of each and hands them out as a Platform.
class Win32Platform {
 public:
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
  CredentialStoreImpl credentials_;
  HttpClientImpl http_;
  TcpConnectorImpl tcp_;
};

}  // namespace nerolan::win32
