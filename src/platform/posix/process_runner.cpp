#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"

extern char** environ;

namespace nerolan::posix {
namespace {

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// Reads both pipes until both reach end of file, whichever fills first.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buffer[65536];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
  // Should poll itself fail, closing our ends keeps a child that still writes from blocking
  // for ever (it gets EPIPE), so the wait for it below ends.
  out_fd.reset();
  err_fd.reset();
}

}  // namespace

Result<ProcessOutput> ProcessRunnerImpl::run(const ProcessRequest& request) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe->second.get(), STDERR_FILENO);
  // Nothing else of ours reaches the child, whatever a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

  auto argv = spawn_argv(request.program, request.args);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, request.program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  out_pipe->second.reset();
  err_pipe->second.reset();
  if (rc != 0) return fail(std::strerror(rc));

  ProcessOutput output;
  drain(out_pipe->first, err_pipe->first, output.out, output.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    output.exit_code = 128 + WTERMSIG(status);  // as shells report it; never 0
  } else {
    output.exit_code = std::numeric_limits<std::int32_t>::min();
  }
  return output;
}

}  // namespace nerolan::posix
