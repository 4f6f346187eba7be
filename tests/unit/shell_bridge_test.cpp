/*
 * Sends JSON requests to a Bridge as a page would and checks the answers and what reached the
 * fakes behind it. BridgeTest::send passes the text to Bridge::handle, which refuses it, hands it
 * to the dispatcher lambda or runs a plug-in operation on FakePlugins. The fakes answer before
 * their call returns, and send depends on that. They log calls as strings, so order is compared as
 * well as content. File writes use the real POSIX writer in a temporary folder. The last test
 * checks the operation table itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "shell/bridge.h"
#include "shell/startup.h"
#include "unit/fakes/fake_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan::shell {
namespace {

namespace fs = std::filesystem;

// The real atomic writer of the platform, with every write recorded.
class RecordingPaths final : public Paths {
 public:
  // Keeps a reference to the caller's list, which must outlive this object.
  explicit RecordingPaths(std::vector<std::string>& calls) : calls_(calls) {}
  // The three folder lookups fail with fixed texts, so an operation that came to depend on one
  // would show up as an error.
  Result<std::string> app_data_dir() override { return fail("no data folder here"); }
  Result<std::string> resource_dir() override { return fail("no resources here"); }
  Result<std::string> program_path() override { return fail("no program here"); }
  char separator() const override { return '/'; }
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override {
    // Logged before the write is tried, so a write that then fails is in the list too. A write
    // refused by the bridge never gets here and leaves no entry.
    calls_.push_back("write " + path + " " + std::string(bytes));
    return real_.write_file_atomic(path, bytes, owner_only);
  }
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string& path) override {
    return real_.open_shared_log(path);
  }

 private:
  std::vector<std::string>& calls_;
  posix::PathsImpl real_;
};

// Records what the updater operations ask and answers at once.
class FakeUpdates final : public UpdateService {
 public:
  void check(Reply reply) override {
    calls.push_back("check");
    // The reply runs inside the call; a fake that answered later would leave send without an
    // answer.
    reply(Value{{"rid", 1}, {"version", "0.6.0"}});
  }
  void download(std::int64_t rid, UpdateEventSink on_event, Reply reply) override {
    calls.push_back("download " + std::to_string(rid));
    // The event goes out before the reply, as a page expects progress before the result. The sink
    // is tested first because a request may name no channel.
    if (on_event) on_event(Value{{"event", "Finished"}});
    reply(Value(nullptr));
  }
  void install(std::int64_t rid, Reply reply) override {
    calls.push_back("install " + std::to_string(rid));
    reply(Value(nullptr));
  }
  void download_and_install(std::int64_t rid, UpdateEventSink on_event, Reply reply) override {
    calls.push_back("download_and_install " + std::to_string(rid));
    // Reports a start and then fails, so a test can see that events sent before an error still
    // arrive.
    if (on_event) on_event(Value{{"event", "Started"}, {"data", {{"contentLength", 5}}}});
    reply(fail("Installing updates is not supported on Linux"));
  }
  void release(std::int64_t rid, Reply reply) override {
    calls.push_back("release " + std::to_string(rid));
    reply(Value(nullptr));
  }
  std::vector<std::string> calls;
};

// Stands in for the shell behind the bridge. Window, opener, dialog and notification calls are
// logged in calls, channel messages in sent, and flushes are only counted. Tests steer it through
// updater, picked and maximized.
class FakePlugins final : public PluginHost {
 public:
  UpdateService* updates() override { return updater; }
  void send_to_channel(std::int64_t channel, const Value& message) override {
    // One string per message, the channel number first: a report of index 1 on channel 4 becomes 4
    // {"index":1}.
    sent.push_back(std::to_string(channel) + " " + message.dump());
  }
  void flush_channels() override { ++flushes; }
  int flushes = 0;
  // Null until a test sets it, which is the case in which the bridge says that the updater is not
  // available.
  UpdateService* updater = nullptr;
  std::vector<std::string> sent;
  void minimize() override { calls.push_back("minimize"); }
  // The state is changed along with the log entry, so that a toggle sees the effect of the one
  // before it.
  void maximize() override { calls.push_back("maximize"); maximized = true; }
  void unmaximize() override { calls.push_back("unmaximize"); maximized = false; }
  bool is_maximized() override { return maximized; }
  void start_dragging() override { calls.push_back("drag"); }
  void hide() override { calls.push_back("hide"); }
  void close() override { calls.push_back("close"); }
  Result<std::string> app_data_dir() override { return std::string("/data/com.nerolan.desktop"); }
  Status open_url(const std::string& url) override { calls.push_back("open " + url); return {}; }
  Status open_path(const std::string& path) override { calls.push_back("open " + path); return {}; }
  void save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json&,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    // A missing default path is logged as a dash and an empty title is left out, which keeps the
    // expected strings short: "save -" or "save export.csv titled Export statistics".
    calls.push_back("save " + default_path.value_or("-") + (title.empty() ? "" : " titled " + title));
    done(picked);
  }
  Status notify(const std::string& title, const std::string& body) override {
    calls.push_back("notify " + title + "|" + body);
    return {};
  }
  std::string service_url() override { return "https://svc.test"; }
  CredentialStore& credentials() override { return store; }
  Paths& paths() override { return files; }
  std::vector<std::string> calls;
  // Shares the calls list, so file writes and shell calls stand in one sequence and their order
  // can be compared.
  RecordingPaths files{calls};
  nerolan::testing::MemoryCredentials store;
  bool maximized = false;
  // What the save dialog answers; empty stands for a cancelled dialog.
  std::optional<std::string> picked;
};

constexpr const char* kPage = "nerolan://localhost/index.html";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "Documents");
    fs::create_directories(folder_ / "elsewhere");
    // Documents is passed as a user folder, while elsewhere is not named in any field. The write
    // tests need that difference: a file in elsewhere can be written only after it was picked.
    ScopeFolders folders{folder_.string(), "", "", "", (folder_ / "Documents").string(), {}};
    bridge_ = std::make_unique<Bridge>(
        [this](std::string_view name, Json args, Reply reply, Progress progress) {
          // Logged before the name is looked at, so unknown commands appear in the list as well.
          commands_.push_back(std::string(name) + " " + args.dump());
          if (name == "ping_servers") {  // reports twice, then answers
            // The indexes come as 1 and then 0, so a bridge that sorted the reports would be
            // noticed. Progress is empty when there is nobody to report to.
            if (progress) progress(Value{{"index", 1}});
            if (progress) progress(Value{{"index", 0}});
            reply(Json::array());
            return true;
          }
          // Returning false without replying tells the bridge that the name is unknown; the bridge
          // then writes the "not found" answer itself.
          if (name != "xray_status") return false;
          reply(Json(false));
          return true;
        },
        plugins_, std::vector<Plugin>(kPluginOrder.begin(), kPluginOrder.end()), folders, false);
  }
  // Sends one message and returns its answer. The callback holds a reference to a local list, so
  // it must have run before this returns. Exactly one answer is expected for a message, refused
  // ones included; with none, a null value is returned instead of reading from an empty list.
  Json send(const std::string& message, const std::string& page = kPage, bool main_frame = true) {
    std::vector<Json> answers;
    bridge_->handle({page, main_frame}, message, [&answers](Result<Json> r) { answers.push_back(answer_json(r)); });
    EXPECT_EQ(answers.size(), 1u) << message;
    return answers.empty() ? Json() : answers.front();
  }

  // The order of these members matters. folder_ is made from temp_, so temp_ comes first; bridge_
  // comes last and is destroyed first, while the commands_ list and the plugins_ object that it
  // works with still exist.
  nerolan::testing::TempDir temp_;
  fs::path folder_ = temp_.path();
  FakePlugins plugins_;
  std::vector<std::string> commands_;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, CommandsGoToTheDispatcherAndAnswerOkValue) {
  EXPECT_EQ(send(R"({"cmd":"xray_status","args":{}})"), (Json{{"ok", true}, {"value", false}}));
  // A request without args reaches the dispatcher with an empty object, as the list below shows.
  EXPECT_EQ(send(R"({"cmd":"xray_status"})"), (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(send(R"({"cmd":"xray_statu"})"), (Json{{"ok", false}, {"error", "command xray_statu not found"}}));
  EXPECT_EQ(commands_, (std::vector<std::string>{"xray_status {}", "xray_status {}", "xray_statu {}"}));
}

TEST_F(BridgeTest, ACommandsReportsGoToTheChannelItsArgumentsName) {
  struct Case {
    const char* message;
    Json answer;
    std::vector<std::string> sent;
  };
  // A channel number gets both reports in order, while null or no channel runs the command
  // silently. Zero and the string "4" are refused. The largest id, 9007199254740991, is the
  // highest whole number up to which a JavaScript page can count exactly.
  const Case cases[] = {
      {R"({"cmd":"ping_servers","args":{"servers":[],"channel":4}})", Json{{"ok", true}, {"value", Json::array()}},
       {R"(4 {"index":1})", R"(4 {"index":0})"}},
      {R"({"cmd":"ping_servers","args":{"servers":[],"channel":null}})", Json{{"ok", true}, {"value", Json::array()}}, {}},
      {R"({"cmd":"ping_servers","args":{"servers":[]}})", Json{{"ok", true}, {"value", Json::array()}}, {}},
      {R"({"cmd":"ping_servers","args":{"channel":0}})",
       Json{{"ok", false},
            {"error", "invalid args `channel` for command `ping_servers`: invalid value: integer `0`, expected a whole "
                      "number from 1 to 9007199254740991"}},
       {}},
      {R"({"cmd":"ping_servers","args":{"channel":"4"}})", Json{{"ok", false}}, {}},
      // An unknown command is not found, whatever its arguments hold.
      {R"({"cmd":"ping_serverz","args":{"channel":"4"}})",
       Json{{"ok", false}, {"error", "command ping_serverz not found"}}, {}},
  };
  for (const auto& c : cases) {
    // The fake collects messages across requests, so the list is emptied before each row.
    plugins_.sent.clear();
    const Json answer = send(c.message);
    // Successes and rows with a full error text are compared whole. The row that holds only ok
    // false checks just how the error begins, because the rest of the text is not pinned here.
    if (c.answer.contains("error") || c.answer["ok"] == true) {
      EXPECT_EQ(answer, c.answer) << c.message;
    } else {
      EXPECT_EQ(answer["ok"], false) << c.message;
      EXPECT_THAT(answer["error"].get<std::string>(), ::testing::StartsWith("invalid args `channel`")) << c.message;
    }
    EXPECT_EQ(plugins_.sent, c.sent) << c.message;
  }
}

TEST_F(BridgeTest, EveryAnswerLetsTheChannelsMessagesGoFirst) {
  const char* const messages[] = {
      R"({"cmd":"ping_servers","args":{"servers":[],"channel":4}})",  // a command that reports
      R"({"cmd":"xray_status"})",                                      // one that does not
      R"({"cmd":"updater.download","args":{"rid":1,"channel":9}})",     // a plug-in operation
      R"({"cmd":"nothing_here"})",                                     // an unknown command
  };
  FakeUpdates updates;
  plugins_.updater = &updates;
  for (const char* message : messages) {
    const int before = plugins_.flushes;
    // Takes the flush count at the moment of the answer. A flush after the answer would record the
    // old count and two flushes before it would record one too many; a second answer would add
    // another element.
    std::vector<int> flushed_at_answer;
    bridge_->handle({kPage, true}, message, [&](Result<Json>) { flushed_at_answer.push_back(plugins_.flushes); });
    EXPECT_EQ(flushed_at_answer, std::vector<int>{before + 1}) << message;
  }
}

TEST_F(BridgeTest, RefusesMessagesFromAnyOtherPage) {
  // The host must match to its end: localhost.evil.test begins with the right text and is refused,
  // and so are an added port and another scheme. A path or a query after the host does not matter.
  const std::pair<std::string, bool> pages[] = {
      {"nerolan://localhost/", true},
      {"nerolan://localhost", true},
      {"nerolan://localhost/settings?x=1", true},
      {"nerolan://localhost.evil.test/", false},
      {"nerolan://localhost:8080/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:1420/", false},  // the development server only in development builds
      {"", false},
  };
  for (const auto& [page, accepted] : pages) {
    const Json answer = send(R"({"cmd":"xray_status"})", page);
    EXPECT_EQ(answer["ok"], accepted) << page;
  }
  // The right page is still refused when the message comes from a frame inside it.
  EXPECT_EQ(send(R"({"cmd":"xray_status"})", kPage, false)["ok"], false);
  EXPECT_EQ(commands_.size(), 3u);  // refused messages never reached the dispatcher
  // With both flags set, the development address that was refused above is accepted. The flag does
  // not open navigation to an outside site, as the next line checks.
  EXPECT_TRUE(is_trusted_page("http://127.0.0.1:1420/", true, true));
  EXPECT_FALSE(is_allowed_navigation("https://nerolan.example/", true));
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredWithAnError) {
  // From text that is no JSON at all to objects whose cmd is missing or not a string. Each still
  // gets an answer, so a caller that waits for one is not left hanging.
  for (const char* message : {"", "not json", "[]", "{}", R"({"cmd":1})", R"({"args":{}})"})
    EXPECT_EQ(send(message)["ok"], false) << message;
  EXPECT_TRUE(commands_.empty());
}

TEST_F(BridgeTest, RequestsNestedTooDeepAreRefusedBeforeAnythingRuns) {
  // Builds arrays within arrays: nested(2) gives [[]].
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const Json refused{{"ok", false}, {"error", "the request is nested deeper than 64 levels"}};
  // The limit counts the whole request: the outer object is level 1, args is level 2, and
  // nested(63) brings it to 65, one too many. With nested(62) below it is exactly 64. The check
  // covers commands, plug-in operations and fields that have no use here, such as id, whatever
  // their position.
  for (const std::string& message : {R"({"cmd":"xray_status","args":)" + nested(70'000) + "}",
                                     R"({"cmd":"window.minimize","args":)" + nested(70'000) + "}",
                                     R"({"id":)" + nested(70'000) + R"(,"cmd":"xray_status"})",
                                     R"({"cmd":"xray_status","args":{"a":)" + nested(63) + "}}"})
    EXPECT_EQ(send(message), refused) << message.substr(0, 60);
  // Both lists must be empty, since a request may go to the dispatcher or to a plug-in.
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(plugins_.calls.empty());
  // 64 levels with the request object itself still pass.
  EXPECT_EQ(send(R"({"cmd":"xray_status","args":{"a":)" + nested(62) + "}}"), (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(commands_.size(), 1u);
}

TEST_F(BridgeTest, WindowOperationsReachTheShell) {
  send(R"({"cmd":"window.minimize"})");
  // The bridge asks is_maximized and then picks the call: the first toggle maximizes, and the
  // second finds the window maximized and restores it. The question itself is not logged, so it is
  // missing from the expected list.
  send(R"({"cmd":"window.toggle_maximize"})");
  EXPECT_EQ(send(R"({"cmd":"window.is_maximized"})")["value"], true);
  send(R"({"cmd":"window.toggle_maximize"})");
  send(R"({"cmd":"window.start_dragging"})");
  send(R"({"cmd":"window.hide"})");
  send(R"({"cmd":"window.close"})");
  EXPECT_EQ(plugins_.calls,
            (std::vector<std::string>{"minimize", "maximize", "unmaximize", "drag", "hide", "close"}));
  // The version is written out here and has to be raised together with the app's own.
  EXPECT_EQ(send(R"({"cmd":"app.version"})")["value"], "0.5.3");
  // Both names lead to the same folder. The two answers are compared with each other, so the test
  // does not depend on the path.
  EXPECT_EQ(send(R"({"cmd":"path.app_config_dir"})")["value"], send(R"({"cmd":"path.app_data_dir"})")["value"]);
}

TEST_F(BridgeTest, RefusedOperationsChangeNothing) {
  // These cover operations that are not offered, a file address, a missing argument and a path
  // outside the allowed folders. A reason must come as a string, and nothing may reach the shell.
  for (const char* message : {R"({"cmd":"process.restart"})", R"({"cmd":"window.set_size","args":{"w":1}})",
                              R"({"cmd":"opener.open_url","args":{"url":"file:///etc/passwd"}})",
                              R"({"cmd":"opener.open_url","args":{}})",
                              R"({"cmd":"opener.open_path","args":{"path":"/etc"}})"}) {
    const Json answer = send(message);
    EXPECT_EQ(answer["ok"], false) << message;
    EXPECT_TRUE(answer["error"].is_string());
  }
  EXPECT_TRUE(plugins_.calls.empty());
  // An https address passes, which shows that the refusals above come from the arguments and not
  // from the operation.
  send(R"({"cmd":"opener.open_url","args":{"url":"https://nerolan.example/"}})");
  EXPECT_EQ(plugins_.calls, std::vector<std::string>{"open https://nerolan.example/"});
}

TEST_F(BridgeTest, WritesGoBelowTheUserFoldersOrToTheFileJustPicked) {
  const std::string inside = (folder_ / "Documents" / "stats.csv").string();
  const std::string picked = (folder_ / "elsewhere" / "export.csv").string();
  const auto write = [this](const std::string& path) {
    // Building the request as JSON and dumping it escapes the path properly, whatever characters
    // the temporary folder has in its name.
    return send(Json{{"cmd", "fs.write_text_file"}, {"args", {{"path", path}, {"contents", "a;b"}}}}.dump());
  };
  EXPECT_EQ(write(inside)["ok"], true);
  // Not picked yet, so the same path that is accepted below is refused here.
  EXPECT_EQ(write(picked)["ok"], false);

  plugins_.picked = picked;
  EXPECT_EQ(send(R"({"cmd":"dialog.save","args":{"defaultPath":"export.csv"}})")["value"], picked);
  EXPECT_EQ(write(picked)["ok"], true);

  plugins_.picked.reset();  // a cancelled dialog answers null and keeps the last pick
  EXPECT_EQ(send(R"({"cmd":"dialog.save"})")["value"], nullptr);
  // The refused write has no entry in this list: the bridge checks the path before it calls the
  // writer.
  EXPECT_EQ(plugins_.calls, (std::vector<std::string>{"write " + inside + " a;b", "save export.csv",
                                                      "write " + picked + " a;b", "save -"}));
}

TEST_F(BridgeTest, AnExportReplacesThePickedFileWholeAndLeavesNothingBeside) {
  const fs::path folder = folder_ / "elsewhere";
  const std::string picked = (folder / "export.csv").string();
  // If the new text were written over the old bytes without cutting the file, the rest of the 4096
  // letters would remain behind it.
  temp_.write("elsewhere/export.csv", std::string(4096, 'x'));  // an older, longer export
  plugins_.picked = picked;
  ASSERT_EQ(send(R"({"cmd":"dialog.save","args":{"title":"Export statistics","defaultPath":"export.csv"}})")["value"],
            picked);
  EXPECT_EQ(plugins_.calls.back(), "save export.csv titled Export statistics");
  const auto write = [&](const std::string& path, const std::string& contents) {
    return send(Json{{"cmd", "fs.write_text_file"}, {"args", {{"path", path}, {"contents", contents}}}}.dump());
  };
  // Lists what is in the folder, so a temporary file left by the atomic write would show up as a
  // second name.
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
  };

  // Contains a byte order mark, quotes, line feeds, a lone carriage return and a Cyrillic letter.
  // The file must match it byte for byte, so neither the JSON transport nor the writer may convert
  // line ends or text.
  const std::string csv = "\xEF\xBB\xBFServer,City\n\"'=1+1\",\"Berlin, Mitte\"\n\u0434,\"a\rb\"";
  EXPECT_EQ(write(picked, csv)["ok"], true);
  EXPECT_EQ(temp_.read("elsewhere/export.csv"), csv);
  EXPECT_EQ(names(), std::set<std::string>{"export.csv"});

  // The picked name is a folder by now: the write fails, and nothing is left beside it.
  fs::remove(picked);
  // A file cannot be moved over a folder, which makes the write fail at its last step, when a
  // temporary file could already exist.
  fs::create_directory(picked);
  const Json refused = write(picked, "new");
  EXPECT_EQ(refused["ok"], false);
  // rfind with position 0 tests for a prefix. The system's own reason may follow the path and is
  // not compared.
  EXPECT_EQ(refused["error"].get<std::string>().rfind("cannot write " + picked, 0), 0u) << refused;
  EXPECT_TRUE(fs::is_directory(picked));
  EXPECT_EQ(names(), std::set<std::string>{"export.csv"});
}

TEST_F(BridgeTest, OperationsOfAPlugInThatWasNotAddedAreRefused) {
  // Only the dialog plug-in is added, the folders are empty and the dispatcher knows no command,
  // so whatever succeeds here needs nothing more than that.
  Bridge bare([](std::string_view, Json, Reply, Progress) { return false; }, plugins_, {Plugin::Dialog}, {}, false);
  std::vector<Json> answers;
  const auto send_bare = [&](const char* message) {
    bare.handle({kPage, true}, message, [&answers](Result<Json> r) { answers.push_back(answer_json(r)); });
    return answers.back();
  };
  EXPECT_EQ(send_bare(R"({"cmd":"opener.open_url","args":{"url":"https://nerolan.example/"}})")["error"],
            "opener.open_url: its plug-in is not initialized");
  EXPECT_EQ(send_bare(R"({"cmd":"notification.notify","args":{"title":"t"}})")["ok"], false);
  // Window operations belong to no plug-in that has to be added, so they work here too.
  EXPECT_EQ(send_bare(R"({"cmd":"window.minimize"})")["ok"], true);
  EXPECT_EQ(send_bare(R"({"cmd":"dialog.save"})")["ok"], true);
  EXPECT_EQ(plugins_.calls, (std::vector<std::string>{"minimize", "save -"}));
}

TEST_F(BridgeTest, NotificationsAreGrantedAndShown) {
  // Both permission questions are answered by the bridge without a call to the shell: the list at
  // the end holds just the one notification.
  EXPECT_EQ(send(R"({"cmd":"notification.is_permission_granted"})")["value"], true);
  EXPECT_EQ(send(R"({"cmd":"notification.request_permission"})")["value"], "granted");
  EXPECT_EQ(send(R"({"cmd":"notification.notify","args":{"title":"Nerolan","body":"Подключено"}})")["ok"], true);
  // The title is required. The body alone is refused before the shell is called.
  EXPECT_EQ(send(R"({"cmd":"notification.notify","args":{"body":"x"}})")["ok"], false);
  EXPECT_EQ(plugins_.calls, std::vector<std::string>{"notify Nerolan|Подключено"});
}

TEST_F(BridgeTest, TheAccountTokenLivesInItsOneCredentialEntry) {
  // The same answer serves three cases: no token stored, a token saved and a token deleted.
  const Json none{{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(send(R"({"cmd":"app.service_url"})"), (Json{{"ok", true}, {"value", "https://svc.test"}}));
  EXPECT_EQ(send(R"({"cmd":"account.get_token"})"), none);
  EXPECT_EQ(send(R"({"cmd":"account.set_token","args":{"token":"t-1"}})"), none);
  EXPECT_EQ(plugins_.store.entries, (std::map<std::string, std::string>{{"Nerolan.Desktop.Token", "t-1"}}));
  EXPECT_EQ(send(R"({"cmd":"account.get_token"})"), (Json{{"ok", true}, {"value", "t-1"}}));
  // Empty, not a string, or missing: a bad token is refused, and the stored one must survive, as
  // the check after the loop shows.
  for (const char* bad : {R"({"cmd":"account.set_token","args":{"token":""}})", R"({"cmd":"account.set_token","args":{"token":7}})",
                          R"({"cmd":"account.set_token","args":{}})"}) {
    EXPECT_FALSE(send(bad)["ok"].get<bool>()) << bad;
  }
  EXPECT_EQ(plugins_.store.entries.at("Nerolan.Desktop.Token"), "t-1");
  // Other entries of the store are out of the page's reach.
  plugins_.store.entries["Nerolan.Subscription.Url"] = "https://sub.test/x";
  // The target in the arguments has no effect. The token entry is deleted and the entry that was
  // named stays.
  EXPECT_EQ(send(R"({"cmd":"account.delete_token","args":{"target":"Nerolan.Subscription.Url"}})"), none);
  EXPECT_EQ(plugins_.store.entries, (std::map<std::string, std::string>{{"Nerolan.Subscription.Url", "https://sub.test/x"}}));
  EXPECT_EQ(send(R"({"cmd":"account.get_token"})"), none);
  // Only our own page may ask.
  EXPECT_FALSE(send(R"({"cmd":"account.get_token"})", "https://evil.example/")["ok"].get<bool>());
}

TEST_F(BridgeTest, UpdaterOperationsReachTheUpdaterWithTheirChannel) {
  const Json none = {{"ok", true}, {"value", nullptr}};
  // Sent while plugins_.updater is still null, so this has to come before the fake is set.
  EXPECT_EQ(send(R"({"cmd":"updater.check"})")["error"], "the updater is not available");
  FakeUpdates updates;
  plugins_.updater = &updates;
  EXPECT_EQ(send(R"({"cmd":"updater.check"})")["value"]["version"], "0.6.0");
  EXPECT_EQ(send(R"({"cmd":"updater.download","args":{"rid":4,"channel":9}})"), none);
  EXPECT_EQ(send(R"({"cmd":"updater.install","args":{"rid":4}})"), none);
  EXPECT_EQ(send(R"({"cmd":"updater.download_and_install","args":{"rid":4,"channel":2}})"),
            (Json{{"ok", false}, {"error", "Installing updates is not supported on Linux"}}));
  // Fails with the fake's fixed error like the call before it, but its start event has no channel
  // to go to, so the sent list below has no entry for rid 5.
  EXPECT_EQ(send(R"({"cmd":"updater.download_and_install","args":{"rid":5}})")["ok"], false);  // no channel: fine
  // Closing a resource reaches the updater as release with the same rid.
  EXPECT_EQ(send(R"({"cmd":"resources.close","args":{"rid":4}})"), none);
  EXPECT_EQ(updates.calls, (std::vector<std::string>{"check", "download 4", "install 4", "download_and_install 4",
                                                     "download_and_install 5", "release 4"}));
  EXPECT_EQ(plugins_.sent, (std::vector<std::string>{R"(9 {"event":"Finished"})",
                                                     R"(2 {"event":"Started","data":{"contentLength":5}})"}));
  // Malformed ids never reach the updater; a restart is still refused.
  for (const char* message : {R"({"cmd":"updater.install","args":{}})", R"({"cmd":"updater.install","args":{"rid":"4"}})",
                              R"({"cmd":"updater.download","args":{"rid":0}})",
                              R"({"cmd":"updater.download","args":{"rid":1,"channel":-3}})",
                              R"({"cmd":"resources.close","args":{"rid":1.5}})", R"({"cmd":"process.restart"})"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(send(message)["ok"], false);
  }
  // The count is still that of the valid requests above, so a missing, text, zero or fractional
  // rid and a negative channel were all stopped in the bridge.
  EXPECT_EQ(updates.calls.size(), 6u);
}

}  // namespace
}  // namespace nerolan::shell

namespace nerolan::shell {
namespace {

// Rows added to the operations table keep its rules: one row a name, a target argument
// exactly for the scoped operations, something to run.
TEST(PluginOperationTable, EveryRowIsComplete) {
  std::set<std::string_view> names;
  for (const PluginOperation& operation : plugin_operations()) {
    // insert reports false for a name already in the set, which would mean that a second row could
    // hide behind the first in a lookup.
    EXPECT_TRUE(names.insert(operation.name).second) << operation.name << " is listed twice";
    EXPECT_NE(operation.name.find('.'), std::string_view::npos) << operation.name;
    // Two conditions in one comparison: a scoped row without a target argument would have nothing
    // to check, and a target on an unscoped row would never be checked.
    EXPECT_EQ(operation.scope != Scope::None, !operation.target.empty()) << operation.name;
    EXPECT_NE(operation.run, nullptr) << operation.name;
    // Compares addresses, so the lookup must return the row of this very table and not a copy. The
    // table therefore has to stay in place between the two calls.
    EXPECT_EQ(find_plugin_operation(operation.name), &operation);
  }
  // One letter short of a real name: lookups match whole names, not beginnings.
  EXPECT_EQ(find_plugin_operation("window.minimiz"), nullptr);
  EXPECT_EQ(find_plugin_operation("process.restart"), nullptr);
}

}  // namespace
}  // namespace nerolan::shell
