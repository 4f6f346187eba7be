// The thread pool's bound: its threads and its queue fill before it refuses a job.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/executor.h"

namespace nerolan {
namespace {

TEST(Executor, FillsItsThreadsAndItsQueueBeforeRefusing) {
  struct Case {
    std::size_t threads, queue;
  };
  for (const Case c : {Case{1, 0}, Case{2, 2}, Case{4, 1}, Case{3, 5}}) {
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    std::atomic<int> ran = 0;
    {
      Executor executor(c.threads, c.queue);
      const auto held = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return open; });
        ++ran;
      };
      // Posted at once, before any thread has had time to take a job.
      for (std::size_t i = 0; i < c.threads + c.queue; ++i)
        EXPECT_TRUE(executor.post(held)) << "job " << i << " of " << c.threads << "+" << c.queue;
      EXPECT_FALSE(executor.post(held)) << c.threads << "+" << c.queue;
      {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
      }
      wake.notify_all();
    }  // runs every accepted job
    EXPECT_EQ(ran.load(), static_cast<int>(c.threads + c.queue));
  }
}

}  // namespace
}  // namespace nerolan
