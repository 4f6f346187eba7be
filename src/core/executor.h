#pragma once
// A bounded pool of threads that runs queued jobs in order of arrival.

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nerolan {

class Executor {
 public:
  // Threads start on demand, up to `max_threads`; jobs beyond the threads wait in the queue,
  // which holds at most `max_queued` of them.
  explicit Executor(std::size_t max_threads, std::size_t max_queued = SIZE_MAX);
  // Runs every job already queued, then joins the threads.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // False (and the job is dropped) when the queue is full. Throws (and keeps nothing) only
  // when no thread exists and none can be started.
  bool post(std::function<void()> job);

 private:
  void work();

  const std::size_t max_threads_;
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;  // threads running a job
  bool stopping_ = false;
};

}  // namespace nerolan
