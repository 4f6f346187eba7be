/*
 * Makes throwaway certificates with the openssl command, starts a Python server on them as a child
 * process and reads back the two ports the child prints. The certificates must be on disk before
 * the spawn, since the child gets their paths as arguments. The URL builders only combine the
 * ports stored by the constructor, and the destructor stops and reaps the child. A failed openssl
 * run, spawn or port read aborts the process instead of reaching a test.
 */
#include "loopback_https.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/posix_platform.h"

extern char** environ;

namespace nerolan::testing {
namespace {

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "loopback HTTPS server: %s\n", why.c_str());
  std::abort();
}

void run(const std::vector<std::string>& args) {
  posix::ProcessRunnerImpl runner;
  auto output = runner.run(ProcessRequest{"openssl", args, false});
  if (!output) give_up("openssl cannot start: " + output.error());
  if (output->exit_code != 0) give_up("openssl failed: " + output->err);
}

// A self-signed certificate authority; answers the path of its certificate.
std::string make_ca(const TempDir& dir, const std::string& name) {
  run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir.file(name + ".key"), "-out", dir.file(name + ".pem"), "-days", "2", "-subj", "/CN=" + name});
  return dir.file(name + ".pem");
}

// Needs make_ca to have run for the same name, because it signs with the key left beside that
// certificate. The IP entry in subjectAltName lets a client that checks names accept 127.0.0.1.
void make_server_certificate(const TempDir& dir, const std::string& ca) {
  write_file(dir.file("server.ext"),
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir.file("server.key"), "-out", dir.file("server.csr"), "-subj", "/CN=127.0.0.1"});
  run({"x509", "-req", "-in", dir.file("server.csr"), "-CA", dir.file(ca + ".pem"), "-CAkey", dir.file(ca + ".key"),
       "-CAcreateserial", "-out", dir.file("server.pem"), "-days", "2", "-extfile", dir.file("server.ext")});
}

}  // namespace

LoopbackHttps::LoopbackHttps(const std::optional<std::string>& folder) {
  ca_file_ = make_ca(dir_, "nerolan-test-ca");
  other_ca_file_ = make_ca(dir_, "other-test-ca");
  make_server_certificate(dir_, "nerolan-test-ca");

  int fds[2];
  if (::pipe(fds) != 0) give_up("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, so the ports it prints arrive here.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string script = std::string(NEROLAN_TEST_SUPPORT_DIR) + "/https_server.py";
  const std::string cert = dir_.file("server.pem");
  const std::string key = dir_.file("server.key");
  // The array only borrows these pointers, so the strings behind them must outlive the spawn call.
  std::vector<const char*> argv = {"python3", script.c_str(), cert.c_str(), key.c_str()};
  if (folder) argv.push_back(folder->c_str());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) give_up("python3 cannot start");

  FILE* out = ::fdopen(fds[0], "r");
  // Blocks until the child has printed both numbers. The parent's copy of the write end is already
  // closed, so a child that exits early gives end of file and a count below 2.
  if (out == nullptr || std::fscanf(out, "%d %d", &port_, &plain_port_) != 2) give_up("no port announced");
  std::fclose(out);
}

LoopbackHttps::~LoopbackHttps() {
  // Without this guard a pid of -1 would make kill signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string LoopbackHttps::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttps::url(const std::string& path) const { return "https://" + host() + path; }

std::string LoopbackHttps::plain_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

NoProxyEnv::NoProxyEnv() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

}  // namespace nerolan::testing
