/*
 * Makes TCP connects to learn whether an address answers, without exchanging data. A single
 * connect is waited for with poll up to a deadline, and batches go to the probe loop, which drives
 * an epoll set. There a socket is opened and registered, its end is reported by the wait, and it
 * stays in the map that owns it until it is closed by its handle, which is the descriptor number.
 * The open-file limit read here sizes the loop's window, so raising it has to come first.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <net/if.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/socket_address.h"

namespace nerolan::posix {
namespace {

// Gives the text and the number, for example "Connection refused (os error 111)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Waits for the connect in progress on `fd`; answers 0 or the error number.
int wait_connected(int fd, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounded up: with 0.3 ms left this gives 1, where truncation would give 0 and report a
    // timeout early. A signal or an early return of poll only shortens what is left, as the
    // deadline is fixed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) continue;  // re-checks the deadline
    // A failed connect makes the socket writable too, so only SO_ERROR tells the outcome: 0 means
    // connected.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

namespace {

// The probe loop's sockets on Linux: epoll over the connects under way, and an eventfd that
// wakes the wait.
class EpollSockets final : public ProbeSockets {
 public:
  EpollSockets() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!epoll_ || !wake_) throw std::runtime_error(os_error(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) throw std::runtime_error(os_error(errno));
  }

  Started open(const SocketAddress& address, const std::string& device) override {
    const auto endpoint = to_system_address(address);
    Fd socket(::socket(endpoint.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return {Start::Failed};
    // IFNAMSIZ is 16 and counts the closing null, so names of up to 15 characters are bound.
    if (!device.empty() && device.size() < IFNAMSIZ)
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                         static_cast<socklen_t>(device.size() + 1));
    // A connect that completes at once is never registered: the local owner closes the socket on
    // return, and the caller has no handle to close.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.storage),
                  static_cast<socklen_t>(endpoint.length)) == 0)
      return {Start::Made};
    if (errno != EINPROGRESS) return {Start::Failed};
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = socket.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) return {Start::Failed};
    // Taken before the move, which leaves `socket` holding -1; the handle returned below needs the
    // number.
    const int fd = socket.get();
    sockets_.emplace(fd, std::move(socket));
    return {Start::Waiting, static_cast<Handle>(fd)};
  }

  // Without a timeout it waits until an event comes. Events are level-triggered, so a handle
  // reported here is reported again by the next wait until close() removes it. A signal or an
  // error gives an empty answer, like a timeout.
  Waited wait(std::optional<std::chrono::milliseconds> timeout, std::span<Ended> ended) override {
    events_.resize(ended.size());
    const int wait_ms = timeout ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout->count(), INT32_MAX)) : -1;
    const int count = ::epoll_wait(epoll_.get(), events_.data(), static_cast<int>(events_.size()), wait_ms);
    Waited waited;
    if (count <= 0) return waited;
    // Counts the wake event as well: with 64 slots and 64 events, one of them the wake, `full` is
    // set though only 63 handles are reported. It tells that more events may be pending.
    waited.full = static_cast<std::size_t>(count) == events_.size();
    for (int i = 0; i < count; ++i) {
      const int fd = events_[i].data.fd;
      if (fd == wake_.get()) {
        // One read sets the counter back to 0, however many wakes were added; left unread, it
        // would end every later wait at once.
        std::uint64_t drained = 0;
        (void)!::read(wake_.get(), &drained, sizeof drained);
        continue;
      }
      // A connect that failed (refused, unreachable, reset) reports an error or a hang-up with
      // its writability; one that was made reports writability alone.
      ended[waited.ended++] = Ended{static_cast<Handle>(fd), (events_[i].events & (EPOLLERR | EPOLLHUP)) == 0};
    }
    return waited;
  }

  // Only a connected socket has a peer. The map is not consulted, so the handle must still be
  // open: after close() its number may belong to another descriptor.
  bool made(Handle handle) override {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  }

  void close(Handle handle, bool made) override {
    const auto it = sockets_.find(static_cast<int>(handle));
    if (it == sockets_.end()) return;
    if (made) {  // close(2) then resets the connection: no FIN exchange, no TIME_WAIT
      const linger abort{1, 0};
      (void)::setsockopt(it->second.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Erasing closes the descriptor, so the linger option has to be set before this. An unknown
    // handle never gets here.
    sockets_.erase(it);
  }

  // The count stays in the eventfd until it is read, so a wake sent before the wait begins still
  // ends it.
  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  Fd epoll_;
  Fd wake_;
  std::unordered_map<int, Fd> sockets_;  // closing one also takes it out of the epoll set
  std::vector<epoll_event> events_;
};

std::optional<std::uint64_t> open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(files.rlim_cur);
}

}  // namespace

std::unique_ptr<ProbeSockets> make_probe_sockets() { return std::make_unique<EpollSockets>(); }

std::optional<std::uint64_t> raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::nullopt;
  if (files.rlim_cur != files.rlim_max) {
    // Changed in a copy, so a refused raise still answers the limit in force: soft 1024 and hard
    // 4096 give 4096, or 1024 when refused.
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(files.rlim_cur);
}

TcpConnectorImpl::TcpConnectorImpl()
    : loop_(make_probe_sockets, [] { return ProbeLoop::Limits{probe_window(open_file_limit())}; }) {}
TcpConnectorImpl::~TcpConnectorImpl() = default;

void TcpConnectorImpl::probe(ConnectProbe batch, ConnectProbeDone done) { loop_.submit(std::move(batch), std::move(done)); }

// The timeout covers only a connect left in progress; one that ends at once gives its own result.
// A zero timeout then fails with ETIMEDOUT without polling. The socket closes on every return.
Status TcpConnectorImpl::connect_and_close(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  const auto endpoint = to_system_address(address);
  const Fd socket(::socket(endpoint.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return fail(os_error(errno));
  int error = 0;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&endpoint.storage),
                static_cast<socklen_t>(endpoint.length)) != 0)
    error = errno == EINPROGRESS ? wait_connected(socket.get(), timeout) : errno;
  if (error != 0) return fail(os_error(error));
  return {};
}

}  // namespace nerolan::posix
