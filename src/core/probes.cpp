#include "core/probes.h"

#include <algorithm>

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

Prober::Prober(Sources sources, std::size_t resolver_threads) : sources_(sources), resolving_(resolver_threads) {}

Prober::~Prober() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return unanswered_ == 0; });
}

void Prober::finished() {
  std::lock_guard lock(mutex_);
  if (--unanswered_ == 0) idle_.notify_all();
}

void Prober::ping(std::string address, std::uint16_t port, Done done, std::chrono::nanoseconds connect_timeout) {
  std::string key = fmt::format("{}|{}", address, port);
  std::unique_lock lock(mutex_);
  ++unanswered_;
  const auto now = sources_.clock.now();
  if (lookups_.size() > 1024)  // forget resolutions nobody can reuse any more
    std::erase_if(lookups_, [&](const auto& entry) {
      return entry.second.ready && now - entry.second.at >= kProbeLookupReuse;
    });
  auto [it, added] = lookups_.try_emplace(key);
  Lookup& lookup = it->second;
  Waiter waiter{std::move(done), connect_timeout};
  if (!added && lookup.ready && now - lookup.at < kProbeLookupReuse) {
    const Lookup copy{true, lookup.at, lookup.addresses, lookup.device, {}};
    lock.unlock();
    connect(copy, std::move(waiter));
    return;
  }
  lookup.waiting.push_back(std::move(waiter));
  if (lookup.waiting.size() > 1) return;  // a resolution is under way: it answers this one too
  lookup.ready = false;
  lock.unlock();
  try {
    resolving_.post([this, key = std::move(key), address = std::move(address), port] { resolve(key, address, port); });
  } catch (const std::exception& e) {
    lock.lock();
    auto waiting = std::move(lookups_[key].waiting);
    lookups_.erase(key);
    lock.unlock();
    for (auto& w : waiting) {
      w.done(fail(fmt::format("cannot start its task: {}", e.what())));
      finished();
    }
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

std::string Prober::physical_device() {
  {
    std::lock_guard lock(mutex_);
    if (device_ && sources_.clock.now() - device_at_ < kProbeLookupReuse) return *device_;
  }
  auto adapter = get_physical_adapter(sources_.interfaces);
  std::string device = adapter ? *adapter : std::string();
  std::lock_guard lock(mutex_);
  device_ = device;
  device_at_ = sources_.clock.now();
  return device;
}

void Prober::resolve(std::string key, std::string address, std::uint16_t port) {
  auto found = resolve_host(sources_.resolver, address, port);
  if (!found) {
    found = fail(fmt::format("DNS error: {}", found.error()));
  } else if (found->size() > kPingMaxAddresses) {
    found->resize(kPingMaxAddresses);
  }
  std::string device = found && !found->empty() ? physical_device() : std::string();
  std::unique_lock lock(mutex_);
  Lookup& lookup = lookups_[key];
  lookup.ready = true;
  lookup.at = sources_.clock.now();
  lookup.addresses = std::move(found);
  lookup.device = std::move(device);
  auto waiting = std::move(lookup.waiting);
  lookup.waiting.clear();
  const Lookup copy{true, lookup.at, lookup.addresses, lookup.device, {}};
  lock.unlock();
  for (auto& waiter : waiting) connect(copy, std::move(waiter));
}

void Prober::connect(const Lookup& lookup, Waiter waiter) {
  auto answer = [this, done = std::move(waiter.done)](PingAnswer result) {
    try {
      done(std::move(result));
    } catch (...) {  // a reply that throws must not stop the loop or lose the count
    }
    finished();
  };
  if (!lookup.addresses) return answer(fail(lookup.addresses.error()));
  if (lookup.addresses->empty()) return answer(std::optional<std::uint64_t>());
  const bool local = std::ranges::any_of(*lookup.addresses, [](const SocketAddress& a) { return is_loopback(a.ip); });
  sources_.tcp.probe(ConnectProbe{*lookup.addresses, waiter.timeout, local ? std::string() : lookup.device},
                     [answer = std::move(answer)](ConnectTimes times) mutable { answer(fastest_millis(times)); });
}

}  // namespace nerolan
