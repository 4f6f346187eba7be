#include "core/probes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/http_text.h"
#include "core/interfaces.h"
#include "core/name_resolution.h"

namespace nerolan {

Result<std::string> get_public_ip(HttpClient& http, std::string_view echo_host, std::chrono::milliseconds timeout) {
  if (is_blank(echo_host)) return fail("the IP-echo service host is not configured");
  auto response = http.get(HttpRequest{fmt::format("https://{}", echo_host), timeout, std::string(kUserAgent)});
  if (!response) {
    if (response.error().stage == HttpStage::Client) return fail(response.error().description);
    return fail(fmt::format("IP request failed: {}", response.error().description));
  }
  if (!is_success_status(response->status)) return fail(fmt::format("IP service returned HTTP {}", response->status));
  if (!response->body) return fail(response->body.error());
  return std::string(trim_unicode(body_text(http, response->content_type, *response->body)));
}

namespace {

// 127.0.0.0/8 and ::1: such a connect never leaves the machine, and bound to an adapter it
// could not be made at all.
bool is_loopback(const IpAddress& ip) {
  if (ip.family == IpAddress::Family::V4) return ip.bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (ip.bytes[i] != 0) return false;
  return ip.bytes[15] == 1;
}

}  // namespace

std::optional<std::uint64_t> fastest_millis(const ConnectTimes& times) {
  std::optional<std::uint64_t> best;
  for (const auto& time : times) {
    if (!time) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*time).count();
    const auto millis = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    if (!best || millis < *best) best = millis;
  }
  return best;
}

struct ProberState {
  using Done = Prober::Done;
  using Sources = Prober::Sources;
  using Time = std::chrono::steady_clock::time_point;
  struct Waiter {
    std::uint64_t probe = 0;
    std::chrono::nanoseconds timeout{};
  };
  struct Lookup {
    bool ready = false;
    std::uint64_t generation = 0;  // which resolution under way answers it
    Time at{};                     // ready: when it was stored; else: when its resolution began
    Result<std::vector<SocketAddress>> addresses = std::vector<SocketAddress>{};
    std::string device;
    std::vector<Waiter> waiting;
  };
  struct Target {  // what the connects of a probe need
    Result<std::vector<SocketAddress>> addresses;
    std::string device;
  };

  ProberState(Sources s, std::size_t keep) : sources(s), keep_idle(keep) {}

  Sources sources;
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
  std::size_t tails = 0;  // resolution threads past their resolver, touching the sources
  // Resolution threads: a job never waits for a busy one (a new thread starts when none is
  // idle); at most keep_idle wait for the next job, the others end when theirs is done.
  const std::size_t keep_idle;
  std::size_t idle = 0;
  std::deque<std::function<void()>> jobs;  // each taken by an idle thread that is waking up
  std::condition_variable work;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, Done> probes;  // every probe not yet answered
  std::unordered_map<std::string, Lookup> lookups;  // by "address|port"
  std::deque<std::pair<Time, std::string>> stored;  // ready lookups, oldest first
  std::deque<std::tuple<Time, std::string, std::uint64_t>> resolving;  // resolutions, by their start
  std::optional<std::string> device;
  Time device_at{};

  // Takes the probe out of the open ones (nothing when it was answered already, at the end).
  std::optional<Done> take(std::uint64_t id) {
    auto it = probes.find(id);
    if (it == probes.end()) return std::nullopt;
    Done done = std::move(it->second);
    probes.erase(it);
    return done;
  }

  // Drops ready lookups older than their reuse, oldest first; amortised constant work.
  void forget_old(Time now) {
    while (!stored.empty() && now - stored.front().first >= kProbeLookupReuse) {
      const auto it = lookups.find(stored.front().second);
      if (it != lookups.end() && it->second.ready && it->second.at == stored.front().first) lookups.erase(it);
      stored.pop_front();
    }
  }

  // Stores the result of a resolution and hands back the probes that waited for it.
  std::vector<Waiter> settle(Lookup& lookup, const std::string& key, Result<std::vector<SocketAddress>> found,
                             std::string dev, Time now) {
    lookup.ready = true;
    lookup.at = now;
    lookup.addresses = std::move(found);
    lookup.device = std::move(dev);
    stored.emplace_back(now, key);
    auto waiting = std::move(lookup.waiting);
    lookup.waiting.clear();
    return waiting;
  }

  // Gives up the resolutions past their deadline; answers the waiting probes' failure.
  std::vector<std::pair<Done, PingAnswer>> expire(Time now) {
    std::vector<std::pair<Done, PingAnswer>> answers;
    while (!resolving.empty() && now - std::get<0>(resolving.front()) >= kProbeResolveTimeout) {
      const auto [started, key, generation] = std::move(resolving.front());
      resolving.pop_front();
      const auto it = lookups.find(key);
      if (it == lookups.end() || it->second.ready || it->second.generation != generation) continue;
      for (const auto& waiter : settle(it->second, key, fail(std::string(kProbeResolveTimedOut)), {}, now))
        if (auto done = take(waiter.probe)) answers.emplace_back(std::move(*done), fail(std::string(kProbeResolveTimedOut)));
    }
    return answers;
  }
};

namespace {

void answer_each(std::vector<std::pair<Prober::Done, PingAnswer>> answers) {
  for (auto& [done, answer] : answers) {
    try {
      done(std::move(answer));
    } catch (...) {  // a reply that throws must not stop the others
    }
  }
}

// The name of the physical adapter, looked up at most once per kProbeLookupReuse.
std::string physical_device(ProberState& state);

// A resolution thread after its first job: takes the next while it is wanted.
void keep_resolving(const std::shared_ptr<ProberState>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->closing) return;
    if (!state->jobs.empty()) {
      auto job = std::move(state->jobs.front());
      state->jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (state->idle >= state->keep_idle) return;
    ++state->idle;
    state->work.wait(lock);
    --state->idle;
  }
}

// Runs `job` at once: on an idle resolution thread, or on a new one. Call with the lock held;
// throws when no thread can be started.
void start_resolution(const std::shared_ptr<ProberState>& state, std::function<void()> job) {
  if (state->idle > state->jobs.size()) {
    state->jobs.push_back(std::move(job));
    state->work.notify_one();
    return;
  }
  std::thread([state, job = std::move(job)] {
    job();
    keep_resolving(state);
  }).detach();
}

}  // namespace

Prober::Prober(Sources sources, std::size_t resolver_threads)
    : state_(std::make_shared<ProberState>(sources, resolver_threads)) {
  watcher_ = std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    while (!state->closing) {
      if (state->resolving.empty()) {
        state->changed.wait(lock);
      } else {
        const auto left = std::get<0>(state->resolving.front()) + kProbeResolveTimeout - state->sources.clock.now();
        if (left > std::chrono::nanoseconds::zero()) state->changed.wait_for(lock, left);
      }
      if (state->closing) break;
      auto answers = state->expire(state->sources.clock.now());
      lock.unlock();
      answer_each(std::move(answers));
      lock.lock();
    }
  });
}

Prober::~Prober() {
  std::unordered_map<std::uint64_t, Done> open;
  {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    open.swap(state_->probes);
    state_->jobs.clear();
    state_->changed.notify_all();
    state_->work.notify_all();
  }
  watcher_.join();
  std::vector<std::pair<Done, PingAnswer>> answers;
  for (auto& [id, done] : open) answers.emplace_back(std::move(done), fail(std::string(kProbeAbandoned)));
  answer_each(std::move(answers));
  // A resolution thread that is past its resolver may still look up the adapter: let it end.
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->tails == 0; });
}

std::size_t Prober::lookups_held() {
  std::lock_guard lock(state_->mutex);
  return state_->lookups.size();
}

namespace {

std::string physical_device(ProberState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.device && state.sources.clock.now() - state.device_at < kProbeLookupReuse) return *state.device;
  }
  auto adapter = get_physical_adapter(state.sources.interfaces);
  std::string device = adapter ? *adapter : std::string();
  std::lock_guard lock(state.mutex);
  state.device = device;
  state.device_at = state.sources.clock.now();
  return device;
}

// Starts the connects of one probe; its answer goes to whoever still holds the probe then.
void connect(const std::shared_ptr<ProberState>& state, std::uint64_t probe,
             const Result<std::vector<SocketAddress>>& addresses, const std::string& device,
             std::chrono::nanoseconds timeout) {
  auto answer = [state, probe](PingAnswer result) {
    std::optional<Prober::Done> done;
    {
      std::lock_guard lock(state->mutex);
      done = state->take(probe);
    }
    if (!done) return;  // abandoned when the prober went
    try {
      (*done)(std::move(result));
    } catch (...) {  // a reply that throws must not stop the loop
    }
  };
  if (!addresses) return answer(fail(addresses.error()));
  if (addresses->empty()) return answer(std::optional<std::uint64_t>());
  const bool local = std::ranges::any_of(*addresses, [](const SocketAddress& a) { return is_loopback(a.ip); });
  state->sources.tcp.probe(ConnectProbe{*addresses, timeout, local ? std::string() : device},
                           [answer = std::move(answer)](ConnectTimes times) mutable { answer(fastest_millis(times)); });
}

// The body of a name's resolution thread.
void resolve(const std::shared_ptr<ProberState>& state, const std::string& key, const std::string& address,
             std::uint16_t port, std::uint64_t generation) {
  auto found = resolve_host(state->sources.resolver, address, port);
  {
    std::lock_guard lock(state->mutex);
    if (state->closing) return;  // nobody waits any more; the sources may be gone
    ++state->tails;
  }
  if (!found) {
    found = fail(fmt::format("DNS error: {}", found.error()));
  } else if (found->size() > kPingMaxAddresses) {
    found->resize(kPingMaxAddresses);
  }
  std::string device = found && !found->empty() ? physical_device(*state) : std::string();
  std::vector<ProberState::Waiter> waiting;
  {
    std::lock_guard lock(state->mutex);
    const auto it = state->lookups.find(key);
    if (it != state->lookups.end() && !it->second.ready && it->second.generation == generation)
      waiting = state->settle(it->second, key, found, device, state->sources.clock.now());
  }
  // A resolution given up at its deadline answers nobody here: its probes were answered then.
  for (const auto& waiter : waiting) connect(state, waiter.probe, found, device, waiter.timeout);
  std::lock_guard lock(state->mutex);
  if (--state->tails == 0) state->changed.notify_all();
}

}  // namespace

void Prober::ping(std::string address, std::uint16_t port, Done done, std::chrono::nanoseconds connect_timeout) {
  const auto state = state_;
  std::unique_lock lock(state->mutex);
  const auto id = state->next_id++;
  state->probes.emplace(id, std::move(done));
  const auto now = state->sources.clock.now();
  state->forget_old(now);
  auto overdue = state->expire(now);
  if (!overdue.empty()) {
    lock.unlock();
    answer_each(std::move(overdue));
    lock.lock();
  }

  // An address literal is its own answer: no resolution, no wait.
  if (const auto literal = parse_socket_address(fmt::format("{}:{}", address, port))) {
    lock.unlock();
    const std::vector<SocketAddress> addresses{*literal};
    connect(state, id, addresses, is_loopback(literal->ip) ? std::string() : physical_device(*state), connect_timeout);
    return;
  }

  std::string key = fmt::format("{}|{}", address, port);
  auto [it, added] = state->lookups.try_emplace(key);
  ProberState::Lookup& lookup = it->second;
  if (!added && lookup.ready && now - lookup.at < kProbeLookupReuse) {
    const ProberState::Target target{lookup.addresses, lookup.device};
    lock.unlock();
    connect(state, id, target.addresses, target.device, connect_timeout);
    return;
  }
  lookup.waiting.push_back(ProberState::Waiter{id, connect_timeout});
  if (!lookup.ready && lookup.waiting.size() > 1) return;  // a resolution under way answers this one too
  lookup.ready = false;
  lookup.at = now;
  lookup.generation = id;
  state->resolving.emplace_back(now, key, id);
  state->changed.notify_all();
  try {
    start_resolution(state, [state, key, address = std::move(address), port, id] {
      resolve(state, key, address, port, id);
    });
  } catch (const std::exception& e) {
    std::vector<std::pair<Done, PingAnswer>> answers;
    const auto found = state->lookups.find(key);
    if (found != state->lookups.end() && !found->second.ready && found->second.generation == id) {
      for (const auto& waiter : found->second.waiting)
        if (auto d = state->take(waiter.probe)) answers.emplace_back(std::move(*d), fail(fmt::format("cannot start its task: {}", e.what())));
      state->lookups.erase(found);
    }
    lock.unlock();
    answer_each(std::move(answers));
  }
}

void Prober::ping_batch(std::string address, std::uint16_t port, std::size_t count, BatchDone done,
                        std::chrono::nanoseconds connect_timeout) {
  if (count == 0) {
    done(std::vector<std::optional<std::uint64_t>>{});
    return;
  }
  struct Batch {
    std::mutex mutex;
    std::size_t left;
    std::vector<std::optional<std::uint64_t>> answers;
    std::optional<std::string> failure;
    BatchDone done;
  };
  auto batch = std::make_shared<Batch>();
  batch->left = count;
  batch->answers.reserve(count);
  batch->done = std::move(done);
  const auto one_in = [batch](PingAnswer result) {
    std::unique_lock lock(batch->mutex);
    if (!result) {
      if (!batch->failure) batch->failure = std::move(result.error());
    } else {
      batch->answers.push_back(*result);
    }
    if (--batch->left != 0) return;
    auto reply = std::move(batch->done);
    PingBatchAnswer all = batch->failure ? PingBatchAnswer(fail(std::move(*batch->failure)))
                                         : PingBatchAnswer(std::move(batch->answers));
    lock.unlock();
    reply(std::move(all));
  };
  for (std::size_t i = 0; i < count; ++i) ping(address, port, one_in, connect_timeout);
}

}  // namespace nerolan
