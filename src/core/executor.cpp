#include "core/executor.h"

namespace nerolan {

Executor::Executor(std::size_t max_threads, std::size_t max_queued)
    : max_threads_(max_threads == 0 ? 1 : max_threads), max_queued_(max_queued) {}

Executor::~Executor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool Executor::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads that run no job yet (idle, or just started) take the first queued jobs; only
    // the jobs beyond them count against the queue's bound.
    const std::size_t free_threads = threads_.size() - busy_;
    const bool at_most_threads = threads_.size() >= max_threads_;
    const std::size_t waiting = queue_.size() > free_threads ? queue_.size() - free_threads : 0;
    if (at_most_threads && queue_.size() >= free_threads && waiting >= max_queued_) return false;
    if (queue_.size() >= free_threads && !at_most_threads) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        // Without any thread the job would never run: refuse it. Otherwise a running
        // thread takes it in turn.
        if (threads_.empty()) throw;
      }
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void Executor::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      job();  // jobs are wrapped by their owner; nothing escapes here
      lock.lock();
      --busy_;
      continue;
    }
    if (stopping_) return;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  }
}

}  // namespace nerolan
