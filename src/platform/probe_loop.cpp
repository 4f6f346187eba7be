/*
 * Runs batches of TCP connects over non-blocking sockets and reports, for each address, how long
 * its connect took or that it was not made. submit() puts a batch in a queue guarded by a mutex
 * and wakes the loop. One thread then alternates start_connects(), which splits batches into
 * single connects and opens as many as the window allows, with collect(), which waits for endings
 * and deadlines and so frees room for the next turn. Results meet in a shared Batch, whose
 * callback runs when its last connect is settled.
 */
#include "platform/probe_loop.h"

#include <algorithm>

namespace nerolan {

std::size_t probe_window(std::optional<std::uint64_t> open_file_limit) {
  constexpr std::uint64_t kReserve = 256;
  constexpr std::uint64_t kLeast = 16;
  constexpr std::uint64_t kMost = 16384;
  if (!open_file_limit) return kMost;
  // The comparison keeps the unsigned subtraction from wrapping: a limit of 200 gives room 0,
  // raised to 16, while 1024 gives 768.
  const std::uint64_t room = *open_file_limit > kReserve ? *open_file_limit - kReserve : 0;
  return static_cast<std::size_t>(std::clamp(room, kLeast, kMost));
}

// Both limits are raised to at least 1: with a window of 0 no connect would ever start.
ProbeLoop::ProbeLoop(ProbeSockets& sockets, Clock& clock, Limits limits)
    : sockets_(sockets), clock_(clock), limits_{std::max<std::size_t>(limits.window, 1),
                                                std::max<std::size_t>(limits.event_batch, 1)} {
  ended_.resize(limits_.event_batch);
}

// Touches the loop's own state without a lock, so the thread that ran the loop must have ended
// before this.
ProbeLoop::~ProbeLoop() {
  std::deque<std::pair<ConnectProbe, ConnectProbeDone>> arrived;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that the callbacks run without the mutex; one that calls submit() would
    // otherwise lock it twice.
    arrived.swap(incoming_);
  }
  for (auto& [probe, done] : arrived) {
    try {
      done(ConnectTimes(probe.addresses.size()));
    } catch (...) {
    }
  }
  while (!waiting_.empty()) {
    Pending pending = std::move(waiting_.front());
    waiting_.pop_front();
    settle(pending.batch, pending.index, std::nullopt);
  }
  while (!open_.empty()) {
    const auto handle = open_.begin()->first;
    sockets_.close(handle, true);  // whether it was made is not asked: a reset costs nothing here
    finish(handle, false, clock_.now());
  }
}

void ProbeLoop::submit(ConnectProbe batch, ConnectProbeDone done) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = incoming_.empty();
    incoming_.emplace_back(std::move(batch), std::move(done));
  }
  // The loop takes the whole queue at once: a queue that held batches already has its wake
  // under way (a wake is kept until a wait takes it), so a burst of batches wakes it once.
  if (first) sockets_.wake();
}

void ProbeLoop::settle(const std::shared_ptr<Batch>& batch, std::size_t index,
                       std::optional<std::chrono::nanoseconds> time) {
  // Stored by index, so times keep the order of the addresses whatever order connects end in. Each
  // address must be settled exactly once: in a batch of 3, the third call runs the callback.
  batch->times[index] = time;
  if (--batch->open > 0) return;
  try {
    batch->done(std::move(batch->times));
  } catch (...) {  // the loop serves every other batch whatever one answer does
  }
}

void ProbeLoop::start_connects() {
  std::deque<std::pair<ConnectProbe, ConnectProbeDone>> arrived;
  {
    std::lock_guard lock(mutex_);
    arrived.swap(incoming_);
  }
  for (auto& [probe, done] : arrived) {
    // With no address, nothing would ever call settle(), so the answer is given here.
    if (probe.addresses.empty()) {
      try {
        done({});
      } catch (...) {
      }
      continue;
    }
    auto batch = std::make_shared<Batch>();
    batch->times.resize(probe.addresses.size());
    batch->open = probe.addresses.size();
    batch->done = std::move(done);
    for (std::size_t i = 0; i < probe.addresses.size(); ++i)
      waiting_.push_back(Pending{batch, i, probe.addresses[i], probe.timeout, probe.device});
  }
  while (!waiting_.empty() && open_.size() < limits_.window) {
    Pending next = std::move(waiting_.front());
    waiting_.pop_front();
    start(std::move(next));
  }
}

void ProbeLoop::start(Pending pending) {
  const Time started = clock_.now();
  ProbeSockets::Started opened;
  try {
    opened = sockets_.open(pending.address, pending.device);
  } catch (...) {
    opened.state = ProbeSockets::Start::Failed;
  }
  switch (opened.state) {
    case ProbeSockets::Start::Made: return settle(pending.batch, pending.index, clock_.now() - started);
    case ProbeSockets::Start::Failed: return settle(pending.batch, pending.index, std::nullopt);
    case ProbeSockets::Start::Waiting: break;
  }
  // The iterator is kept in the Attempt so that finish() erases this very entry, even when several
  // connects share one deadline.
  const auto deadline = deadlines_.emplace(started + pending.timeout, opened.handle);
  open_.emplace(opened.handle, Attempt{std::move(pending.batch), pending.index, started, deadline});
}

void ProbeLoop::finish(ProbeSockets::Handle handle, bool made, Time now) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  Attempt attempt = std::move(it->second);
  open_.erase(it);
  deadlines_.erase(attempt.deadline);
  settle(attempt.batch, attempt.index, made ? std::optional<std::chrono::nanoseconds>(now - attempt.started) : std::nullopt);
}

void ProbeLoop::collect(std::optional<std::chrono::milliseconds> most) {
  std::optional<std::chrono::milliseconds> timeout = most;
  if (!deadlines_.empty()) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on zero waits; a deadline already
    // past gives 0.
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - clock_.now()));
    timeout = timeout ? std::min(*timeout, left) : left;
  }
  // Every readiness the system holds is taken before any deadline is looked at: a connect
  // that was made but did not fit in one event batch is still counted.
  for (auto waited = sockets_.wait(timeout, ended_);; waited = sockets_.wait(std::chrono::milliseconds(0), ended_)) {
    const Time now = clock_.now();
    for (std::size_t i = 0; i < waited.ended; ++i) {
      const auto& ended = ended_[i];
      // An event for a handle no longer in the table is neither closed nor counted again.
      if (open_.contains(ended.handle)) sockets_.close(ended.handle, ended.made);
      finish(ended.handle, ended.made, now);
    }
    if (!waited.full) break;
  }
  const Time now = clock_.now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const auto handle = deadlines_.begin()->second;
    // Asked once more, since the connect may have been made after the last wait.
    const bool made = sockets_.made(handle);
    sockets_.close(handle, made);
    finish(handle, made, now);
  }
}

ProbeLoopThread::ProbeLoopThread(std::unique_ptr<ProbeSockets> sockets, ProbeLoop::Limits limits)
    : sockets_(std::move(sockets)), loop_(*sockets_, clock_, limits) {
  thread_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      loop_.start_connects();
      loop_.collect();
    }
  });
}

ProbeLoopThread::~ProbeLoopThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes only after the flag is set; otherwise the loop could use up the wake, still read false
  // and wait again without limit.
  sockets_->wake();
  thread_.join();
}

void LazyProbeLoop::submit(ConnectProbe batch, ConnectProbeDone done) {
  ProbeLoopThread* loop = nullptr;
  try {
    std::lock_guard lock(mutex_);
    // If this throws, loop_ stays null and the next batch tries again.
    if (!loop_) loop_ = std::make_unique<ProbeLoopThread>(make_(), limits_());
    loop = loop_.get();
  } catch (...) {
    return done(ConnectTimes(batch.addresses.size()));
  }
  loop->submit(std::move(batch), std::move(done));
}

}  // namespace nerolan
