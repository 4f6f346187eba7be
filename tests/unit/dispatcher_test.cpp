/*
 * Tests the command dispatcher from name lookup to answer, with the platform replaced by fakes.
 * The fixture turns the callback interface into a plain function call: its helper dispatches a
 * command, blocks on a future and hands back the result. Other tests pass their own callback where
 * the answering thread or the number of answers matters, or run a hand-made command spec without a
 * dispatcher. Together they check which names are found, where answers arrive, how bad arguments
 * are worded, and what a broken lock or a throwing body is reported as.
 */
#include <atomic>
#include <map>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "unit/fakes/fake_platform.h"

namespace nerolan {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lookup, thread and answer-count tests loop over this list, so a new command is covered by
// them only once it is added here, and also to `sync` below if it answers on the caller's thread.
const char* const kAllCommands[] = {
    "xray_connect",          "xray_disconnect",       "xray_status",
    "xray_error_log",        "get_physical_adapter",  "get_network_counters",
    "set_kill_switch",       "get_kill_switch_status", "emergency_reset_kill_switch",
    "fetch_subscription",    "save_subscription_url", "load_subscription_url",
    "delete_subscription_url", "get_public_ip",       "ping_server",
    "get_windows_autostart", "set_windows_autostart", "ping_servers", "connection_state",
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the single answer; fails the test on a second one.
  Result<Json> call(std::string_view name, Json args = Json::object()) {
    // The callback shares ownership of the counter, so an answer arriving after this function has
    // returned still has a live counter to raise. The promise is held by reference and touched by
    // the first answer only; setting it twice would throw.
    auto answered = std::make_shared<std::atomic<int>>(0);
    std::promise<Result<Json>> promise;
    auto future = promise.get_future();
    const bool handled = dispatcher_.dispatch(name, std::move(args), [&promise, answered](Result<Json> r) {
      if (answered->fetch_add(1) == 0) promise.set_value(std::move(r));
    });
    // An unhandled name never reaches the callback, so waiting on the future here would block
    // forever.
    if (!handled) return fail(command_not_found(name));
    auto result = future.get();
    // The counter is raised before the promise is set, so it is at least 1 once get() returns; a 2
    // here means a second answer has already come.
    EXPECT_EQ(answered->load(), 1);
    return result;
  }

  // Order matters: the dispatcher is built from the two members above it, and being declared last
  // it is destroyed first, finishing its tasks while the host and the state still exist.
  testing::FakePlatform host_;
  XrayState state_;
  Dispatcher dispatcher_{CommandContext{host_.platform(), state_}};
};

TEST_F(DispatcherTest, FindsEveryCommandByItsExactName) {
  for (const char* name : kAllCommands) EXPECT_NE(find_command(name), nullptr) << name;
  // Several of these have the length of a real command, so length alone cannot decide:
  // "set_kill_switch_status" has 22 bytes like "get_kill_switch_status" and differs only in its
  // first letter.
  const char* const strangers[] = {"Xray_status", "XRAY_STATUS", "xray_status ", " xray_status", "xray_statu",
                                   "ping_server\n", "get_kill_switch", "emergency_reset_kill_switc",
                                   "", "get_network_counters_x", "set_kill_switch_status"};
  for (const char* name : strangers) EXPECT_EQ(find_command(name), nullptr) << name;
  // No command has 17, 19 or 24 to 26 bytes.
  for (std::size_t n : {17, 19, 24, 25, 26})
    for (const char* name : kAllCommands) EXPECT_NE(std::string_view(name).size(), n);
}

TEST_F(DispatcherTest, LeavesUnknownNamesUnhandledAndNeverAnswersThem) {
  // Unknown names of every length, near misses of real ones included, get the same treatment.
  const std::string names[] = {"", "x", "status", "Xray_status", "xray_status ", "xray_connect_", std::string(200, 'a'),
                               "set_windows_autostart_now"};
  for (const std::string& name : names) {
    bool answered = false;
    EXPECT_FALSE(dispatcher_.dispatch(name, Json::object(), [&](Result<Json>) { answered = true; })) << name;
    EXPECT_FALSE(answered) << name;
  }
  // The name is quoted back as it was given, capital letter included.
  EXPECT_EQ(command_not_found("Xray_status"), "command Xray_status not found");
}

// Each command gets an empty object, so those with required arguments answer with an argument
// error. That error keeps to the command's own thread rule: `xray_connect` reports its missing
// profile from another thread, `ping_server` its missing address on this one.
TEST_F(DispatcherTest, RunsSynchronousCommandsOnTheCallingThreadAndTheRestElsewhere) {
  // The probes hold no thread: with these (missing) arguments their errors come at once too.
  const char* const sync[] = {"xray_status", "xray_disconnect", "xray_error_log", "get_kill_switch_status", "connection_state",
                              "get_physical_adapter", "ping_server", "ping_servers"};
  for (const char* name : kAllCommands) {
    // Searching for a string_view compares the text; two `const char*` values would be compared as
    // pointers.
    const bool expect_sync = std::find(std::begin(sync), std::end(sync), std::string_view(name)) != std::end(sync);
    std::promise<std::thread::id> where;
    // The assertion leaves the test if nothing was dispatched, because the get() below would then
    // never return.
    ASSERT_TRUE(dispatcher_.dispatch(name, Json::object(), [&where](Result<Json>) {
      where.set_value(std::this_thread::get_id());
    }));
    EXPECT_EQ(where.get_future().get() == std::this_thread::get_id(), expect_sync) << name;
  }
}

// One call and the argument error expected from it. A null `key` means only that the arguments are
// accepted; the command may still fail for a reason of its own, and `detail` is then not read.
struct ArgCase {
  const char* command;
  Json args;
  const char* key;        // the key the argument error must name; nullptr: no argument error
  const char* detail;     // a part of the message
};

TEST_F(DispatcherTest, ReadsArgumentsBeforeAnyBodyRuns) {
  // The rows pin the edges: `count` passes at 1 and 16 and fails at 0 and 17, and 5.0 is refused
  // although it is whole. Null counts as absent for an optional key such as `count` but is a type
  // error for the required `url`. Unknown keys are ignored. A bad list entry is reported under
  // `servers` with its index from 0.
  const ArgCase cases[] = {
      {"ping_server", {{"address", "x"}, {"port", 70000}}, "port", "invalid value: integer `70000`, expected u16"},
      {"ping_server", {{"address", "x"}}, "port", "missing required key port"},
      {"ping_server", {{"address", "x"}, {"port", -1}}, "port", "invalid value: integer `-1`"},
      {"ping_server", {{"address", "x"}, {"port", "443"}}, "port", "invalid type: string \"443\""},
      {"ping_server", {{"address", "x"}, {"port", 443.0}}, "port", "invalid type: floating point"},
      {"ping_server", {{"address", 5}, {"port", 443}}, "address", "invalid type: integer `5`, expected a string"},
      {"ping_server", {{"address", "x"}, {"port", 65535}, {"extra", nullptr}}, nullptr, nullptr},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", nullptr}}, nullptr, nullptr},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 1}}, nullptr, nullptr},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 16}}, nullptr, nullptr},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 0}}, "count",
       "invalid value: integer `0`, expected a whole number from 1 to 16"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 17}}, "count", "invalid value: integer `17`"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", -1}}, "count", "invalid value: integer `-1`"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 2.5}}, "count", "invalid type: floating point `2.5`"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", 5.0}}, "count", "invalid type: floating point"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", "5"}}, "count", "invalid type: string \"5\""},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", true}}, "count", "invalid type: boolean `true`"},
      {"ping_server", {{"address", "x"}, {"port", 1}, {"count", Json::array({5})}}, "count", "invalid type: sequence"},
      {"ping_servers", Json::object(), "servers", "missing required key servers"},
      {"ping_servers", {{"servers", "x"}}, "servers", "invalid type: string \"x\", expected a sequence"},
      {"ping_servers", {{"servers", Json::object()}}, "servers", "invalid type: map"},
      {"ping_servers", {{"servers", Json::array({"x"})}}, "servers", "entry 0: invalid type: string \"x\""},
      {"ping_servers", {{"servers", Json::array({{{"address", "x"}}})}}, "servers", "entry 0: missing required key port"},
      {"ping_servers", {{"servers", Json::array({{{"port", 1}}})}}, "servers", "entry 0: missing required key address"},
      {"ping_servers", {{"servers", Json::array({{{"address", "x"}, {"port", 1}}, {{"address", "y"}, {"port", 70000}}})}},
       "servers", "entry 1: port: invalid value: integer `70000`, expected u16"},
      {"ping_servers", {{"servers", Json::array({{{"address", 5}, {"port", 1}}})}}, "servers",
       "entry 0: address: invalid type: integer `5`, expected a string"},
      {"ping_servers", {{"servers", Json::array()}}, nullptr, nullptr},
      {"ping_servers", {{"servers", Json::array()}, {"count", 16}, {"channel", 3}}, nullptr, nullptr},
      {"ping_servers", {{"servers", Json::array()}, {"count", 17}}, "count", "invalid value: integer `17`"},
      {"ping_servers", {{"servers", Json::array()}, {"count", 0}}, "count", "invalid value: integer `0`"},
      {"ping_servers", {{"servers", Json(std::vector<Json>(kPingMaxServers + 1, Json{{"address", "x"}, {"port", 1}}))}},
       "servers", "20001 entries, at most 20000 allowed"},
      {"set_kill_switch", {{"enabled", true}}, nullptr, nullptr},
      {"set_kill_switch", {{"enabled", true}, {"serverAddress", nullptr}, {"serverPort", nullptr}}, nullptr, nullptr},
      {"set_kill_switch", {{"enabled", "true"}}, "enabled", "expected a boolean"},
      {"set_kill_switch", {{"enabled", false}, {"serverPort", 65536}}, "serverPort", "invalid value"},
      {"set_kill_switch", {{"enabled", false}, {"serverAddress", 1}}, "serverAddress", "invalid type"},
      {"set_windows_autostart", Json::object(), "enabled", "missing required key enabled"},
      {"fetch_subscription", {{"url", nullptr}}, "url", "invalid type: null"},
      {"save_subscription_url", Json::object(), "url", "missing required key url"},
      {"xray_connect", Json::object(), "profile", "missing required key profile"},
      {"ping_server", Json::array({"x", 443}), "address", "must be a JSON object"},
  };
  for (const auto& c : cases) {
    const auto result = call(c.command, c.args);
    const std::string shown = std::string(c.command) + " " + c.args.dump();
    if (c.key == nullptr) {
      if (!result) {
        EXPECT_THAT(result.error(), ::testing::Not(StartsWith("invalid args"))) << shown;
      }
      continue;
    }
    ASSERT_FALSE(result) << shown;
    // For port 70000 the whole text is "invalid args `port` for command `ping_server`: invalid
    // value: integer `70000`, expected u16"; the prefix is checked here and the rest below.
    EXPECT_THAT(result.error(),
                StartsWith("invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: "))
        << shown;
    EXPECT_THAT(result.error(), HasSubstr(c.detail)) << shown;
  }
}

TEST(DispatcherAnswers, EveryRequestIsAnsweredExactlyOnce) {
  testing::FakePlatform host;
  XrayState state;
  std::map<std::string, std::atomic<int>> answers;
  // Every key is inserted before the first dispatch, so callbacks on several threads only look up
  // existing entries and raise atomics, and never change the map's structure.
  for (const char* name : kAllCommands) answers[name] = 0;
  {
    Dispatcher dispatcher(CommandContext{host.platform(), state});
    for (const char* name : kAllCommands)
      for (const Json& args : {Json::object(), Json::array(), Json{{"enabled", false}, {"url", "x"}}})
        ASSERT_TRUE(dispatcher.dispatch(name, args, [&answers, name](Result<Value>) { ++answers[name]; }));
  }  // waits for every task, so a late second answer would be counted
  // Three argument shapes were sent per command, hence three answers, whether each was a result or
  // an error.
  for (const char* name : kAllCommands) EXPECT_EQ(answers[name].load(), 3) << name;
}

TEST_F(DispatcherTest, AnswersXrayStatusFromTheState) {
  EXPECT_EQ(call("xray_status"), Json(false));
}

TEST_F(DispatcherTest, ABrokenStateLockIsReportedByEveryLaterLock) {
  try {
    auto guard = state_.lock();
    ASSERT_TRUE(guard);
    // The throw leaves the block with `guard` still held, so the guard is destroyed by stack
    // unwinding and not by a normal release.
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Asked twice, through a command and then directly, to show that reporting the failure does not
  // clear it.
  EXPECT_EQ(call("xray_status").error(), "Xray state lock error");
  EXPECT_EQ(state_.lock().error(), "Xray state lock error");
}

// Binding succeeds and only the returned body throws, so the exception arises while the command
// runs and not while its arguments are read.
Result<Body> throwing_bind(CommandContext&, const Args&) {
  return Body([]() -> Result<Json> { throw std::runtime_error("boom"); });
}

TEST_F(DispatcherTest, AnEscapedExceptionBecomesTheTaskFailureText) {
  testing::FakePlatform host;
  XrayState state;
  CommandContext context{host.platform(), state};
  // The `{}` in the spec's text is where the failure goes: "task panicked: boom" gives "Kill
  // Switch task error: task panicked: boom". The inline spec below is reported under its command
  // name instead.
  const CommandSpec pool{"set_kill_switch", Lane::Blocking, "Kill Switch task error: {}",
                         throwing_bind};
  const CommandSpec sync{"xray_status", Lane::Inline, "", throwing_bind};
  EXPECT_EQ(execute_command(pool, context, Json::object()).error(), "Kill Switch task error: task panicked: boom");
  EXPECT_EQ(execute_command(sync, context, Json::object()).error(), "xray_status failed: task panicked: boom");
}

}  // namespace
}  // namespace nerolan
