// How probes wait for names: a resolver that never answers holds up no other name and no
// address literal, and its probes fail at their own deadline; resolutions kept for reuse
// leave by age; a prober that goes answers what is still under way at once.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/probes.h"
#include "unit/fakes/fake_interface_table.h"
#include "unit/fakes/fake_network.h"

namespace nerolan {
namespace {

using namespace std::chrono_literals;

// Names in `stuck` hang until open(); every other name answers at once from `answers`
// (unknown ones fail). Going away, it opens and waits until no call is inside.
class HangingResolver final : public Resolver {
 public:
  std::set<std::string> stuck;
  std::map<std::string, std::vector<IpAddress>> answers;

  ~HangingResolver() override {
    open();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_ == 0; });
  }
  Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t) override {
    std::unique_lock lock(mutex_);
    asked_.push_back(host);
    ++inside_;
    changed_.notify_all();
    if (stuck.contains(host)) changed_.wait(lock, [&] { return open_; });
    --inside_;
    changed_.notify_all();
    const auto it = answers.find(host);
    if (it == answers.end()) return fail("Name or service not known");
    return it->second;
  }
  bool wait_inside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  int inside_ = 0;
  bool open_ = false;
};

// Every answer a probe gave, by a name the test chose; counts answers given twice.
class Answers {
 public:
  Prober::Done to(std::string label) {
    return [this, label = std::move(label)](PingAnswer answer) {
      std::lock_guard lock(mutex_);
      if (!got_.emplace(label, std::move(answer)).second) ++twice_;
      changed_.notify_all();
    };
  }
  // The answer once it is in (a probe that never answers fails the test, not hangs it).
  std::optional<PingAnswer> wait(const std::string& label) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return got_.contains(label); })) return std::nullopt;
    return got_.at(label);
  }
  bool has(const std::string& label) {
    std::lock_guard lock(mutex_);
    return got_.contains(label);
  }
  int twice() {
    std::lock_guard lock(mutex_);
    return twice_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, PingAnswer> got_;
  int twice_ = 0;
};

PingAnswer millis(std::uint64_t value) { return std::optional<std::uint64_t>(value); }

class ProbeResolution : public ::testing::Test {
 protected:
  ProbeResolution() {
    resolver_.answers["fast.test"] = {*parse_ip("192.0.2.1")};
    connector_.connect_time = {{"192.0.2.1", 20ms}, {"192.0.2.9", 9ms}};
    for (int i = 0; i < 8; ++i) resolver_.stuck.insert("silent" + std::to_string(i) + ".test");
  }
  HangingResolver resolver_;  // first: gone last, after the threads left it
  testing::FakeClock clock_;
  testing::FakeConnector connector_{clock_};
  testing::FakeInterfaceTable interfaces_;
  std::unique_ptr<Prober> prober_ = std::make_unique<Prober>(Prober::Sources{resolver_, connector_, interfaces_, clock_});
  Answers answers_;
};

TEST_F(ProbeResolution, NamesThatNeverResolveHoldUpNoOtherNameNorAnyLiteral) {
  for (int i = 0; i < 8; ++i) {
    const std::string name = "silent" + std::to_string(i) + ".test";
    for (int probe = 0; probe < 5; ++probe) prober_->ping(name, 443, answers_.to(name + "#" + std::to_string(probe)));
  }
  ASSERT_TRUE(resolver_.wait_inside(8));  // one resolution a name, all eight hanging

  prober_->ping("fast.test", 443, answers_.to("fast"));
  prober_->ping("192.0.2.9", 443, answers_.to("literal"));
  EXPECT_EQ(answers_.wait("fast"), millis(20));
  EXPECT_EQ(answers_.wait("literal"), millis(9));
  const auto asked = resolver_.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "192.0.2.9"), 0) << "a literal is never resolved";
  EXPECT_EQ(asked.size(), 9u);
  EXPECT_FALSE(answers_.has("silent0.test#0"));

  // At the probe's own deadline every hanging name's probes fail; a probe of such a name
  // right after shares that failure instead of starting another resolution.
  clock_.advance(kProbeResolveTimeout);
  prober_->ping("192.0.2.9", 443, answers_.to("after"));  // any call looks at the deadlines too
  for (int i = 0; i < 8; ++i)
    for (int probe = 0; probe < 5; ++probe)
      EXPECT_EQ(answers_.wait("silent" + std::to_string(i) + ".test#" + std::to_string(probe)),
                PingAnswer(fail(std::string(kProbeResolveTimedOut))));
  prober_->ping("silent3.test", 443, answers_.to("again"));
  EXPECT_EQ(answers_.wait("again"), PingAnswer(fail(std::string(kProbeResolveTimedOut))));
  EXPECT_EQ(resolver_.asked().size(), 9u);

  resolver_.open();  // the late answers reach nobody
  prober_.reset();
  EXPECT_EQ(answers_.twice(), 0);
}

TEST_F(ProbeResolution, ResolutionsKeptForReuseLeaveByAge) {
  // Fewer names than any threshold: they still leave once too old to be reused.
  for (int i = 0; i < 100; ++i) prober_->ping("a" + std::to_string(i) + ".test", 443, answers_.to("a" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(answers_.wait("a" + std::to_string(i)));
  EXPECT_EQ(prober_->lookups_held(), 100u);
  clock_.advance(kProbeLookupReuse - 1ms);
  prober_->ping("fast.test", 443, answers_.to("young"));
  EXPECT_EQ(prober_->lookups_held(), 101u);  // none is old enough yet

  // Many names over two moments: only the older ones go.
  clock_.advance(1ms);
  for (int i = 0; i < 3000; ++i) prober_->ping("b" + std::to_string(i) + ".test", 443, answers_.to("b" + std::to_string(i)));
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(answers_.wait("b" + std::to_string(i)));
  EXPECT_EQ(prober_->lookups_held(), 3001u);  // the hundred went; fast.test and the 3000 stay
  clock_.advance(kProbeLookupReuse);
  prober_->ping("fast.test", 443, answers_.to("last"));
  EXPECT_EQ(answers_.wait("last"), millis(20));
  EXPECT_EQ(prober_->lookups_held(), 1u);
  // A name resolved again after it left is asked of the resolver again.
  const auto asked = resolver_.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "fast.test"), 2);
}

// Holds every batch of connects until release(), as silent servers would.
class HeldConnector final : public TcpConnector {
 public:
  Status connect_and_close(const SocketAddress&, std::chrono::nanoseconds) override { return fail("not here"); }
  void probe(ConnectProbe batch, ConnectProbeDone done) override {
    std::lock_guard lock(mutex_);
    held_.emplace_back(batch.addresses.size(), std::move(done));
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  void release() {
    std::vector<std::pair<std::size_t, ConnectProbeDone>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& [size, done] : held) done(ConnectTimes(size, std::chrono::nanoseconds(5ms)));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, ConnectProbeDone>> held_;
};

TEST_F(ProbeResolution, AProberThatGoesAnswersEveryProbeUnderWayAtOnceAndNeverAgain) {
  HeldConnector held;
  auto prober = std::make_unique<Prober>(Prober::Sources{resolver_, held, interfaces_, clock_});
  prober->ping("silent0.test", 443, answers_.to("resolving"));
  prober->ping("192.0.2.9", 443, answers_.to("connecting"));
  ASSERT_TRUE(resolver_.wait_inside(1));
  ASSERT_EQ(held.held(), 1u);

  prober.reset();  // neither the resolver nor the connects are waited for
  EXPECT_EQ(answers_.wait("resolving"), PingAnswer(fail(std::string(kProbeAbandoned))));
  EXPECT_EQ(answers_.wait("connecting"), PingAnswer(fail(std::string(kProbeAbandoned))));
  held.release();
  resolver_.open();
  EXPECT_EQ(answers_.twice(), 0);
}

}  // namespace
}  // namespace nerolan
