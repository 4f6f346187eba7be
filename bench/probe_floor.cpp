// The floor of the probing at rest (bench/probes.sh): a bare epoll loop making the connects of
// a probe cycle every 5 s, with nothing else around it: no commands, no batches, no answers.
//
//   nerolan-bench-probe-floor abort|close SERVERS CYCLES PORT...
//
// SERVERS servers, half answering (127.x.y.z on the ports given, in turn) and half silent
// (198.18.64.0/18), five connects each a cycle, each given up after 1.8 s; as many under way at
// once as the open-file limit allows. A made connect is closed with a reset (abort, as the
// program does) or in order (close). CYCLES cycles are measured after one to warm up. Prints
// {"cpu": % of a core, "time_wait": entries at the end, "made": [answering connects a cycle]}.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int time_wait_entries() {  // this namespace's, from /proc/net/tcp (state 06)
  std::ifstream table("/proc/net/tcp");
  std::string line;
  int count = 0;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    row >> slot >> local >> remote >> state;
    if (state == "06") ++count;
  }
  return count;
}

sockaddr_in address(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const bool abort = std::strcmp(argv[1], "abort") == 0;
  const int servers = std::atoi(argv[2]);
  const int cycles = std::atoi(argv[3]);
  std::vector<int> ports;
  for (int i = 4; i < argc; ++i) ports.push_back(std::atoi(argv[i]));

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const std::size_t window = files.rlim_cur > 756 ? files.rlim_cur - 256 : 500;

  // The same targets, in the same order, as the program is given: silent, answering, ...
  std::vector<sockaddr_in> targets;
  const int live = servers / 2;
  for (int i = 0; i < servers - live || i < live; ++i) {
    if (i < servers - live)
      targets.push_back(address("198.18." + std::to_string(64 + i / 250) + "." + std::to_string(i % 250 + 1), 443));
    if (i < live)
      targets.push_back(address("127." + std::to_string(1 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                                    std::to_string(i % 250 + 1),
                                ports[static_cast<std::size_t>(i) % ports.size()]));
  }

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const linger reset{1, 0};
  struct Open {
    int fd;
    unsigned use;  // which use of that descriptor number
    Clock::time_point deadline;
  };
  std::vector<unsigned> uses;  // per descriptor number: how many times it was opened
  std::vector<int> made_per_cycle;
  double cpu_start = 0;
  Clock::time_point start;
  for (int cycle = 0; cycle <= cycles; ++cycle) {
    const auto due = Clock::now() + std::chrono::seconds(5);
    if (cycle == 1) {
      start = Clock::now();
      cpu_start = cpu_seconds();
    }
    std::deque<Open> open;  // by deadline: every connect has the same limit
    std::size_t next = 0, under_way = 0;
    const std::size_t total = targets.size() * 5;
    int made = 0;
    std::vector<epoll_event> events(4096);
    while (next < total || under_way > 0) {
      while (next < total && under_way < window) {
        const auto& target = targets[next++ / 5];
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
          ::close(fd);
          continue;
        }
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        if (uses.size() <= static_cast<std::size_t>(fd)) uses.resize(fd + 1024);
        open.push_back({fd, ++uses[fd], Clock::now() + std::chrono::milliseconds(1800)});
        ++under_way;
      }
      const auto ended = [&](const Open& o) { return uses[o.fd] != o.use; };
      while (!open.empty() && ended(open.front())) open.pop_front();
      if (open.empty()) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(open.front().deadline - Clock::now()).count();
      const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), left > 0 ? static_cast<int>(left) : 0);
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if ((events[i].events & (EPOLLERR | EPOLLHUP)) == 0) {
          ++made;
          if (abort) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
        ++uses[fd];  // ended: its entry in `open` no longer matches
        --under_way;
      }
      const auto now = Clock::now();
      while (!open.empty() && (ended(open.front()) || open.front().deadline <= now)) {
        if (!ended(open.front())) {  // given up
          ::close(open.front().fd);
          ++uses[open.front().fd];
          --under_way;
        }
        open.pop_front();
      }
    }
    if (cycle > 0) made_per_cycle.push_back(made);
    std::this_thread::sleep_until(due);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"cpu\": %.3f, \"thread\": null, \"time_wait\": %d, \"made\": [", 100 * (cpu_seconds() - cpu_start) / elapsed,
              time_wait_entries());
  for (std::size_t i = 0; i < made_per_cycle.size(); ++i) std::printf("%s%d", i ? ", " : "", made_per_cycle[i]);
  std::printf("]}\n");
  return 0;
}
