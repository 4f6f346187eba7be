/*
 * One object stands in for the shell host, the app host and the tray builder at once, so `tray()`
 * hands back the host itself. Nothing runs until `run_app`: it keeps the context, runs the stored
 * setup step, then `while_running` in place of an event loop, and answers with an exit code. Tests
 * set the failure switches beforehand and read the logs afterwards. Command handlers are only
 * stored, so a test calls `commands` itself.
 */
#pragma once
// A shell host that records what the start-up, the tray and the handlers ask of it.

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/host.h"

namespace nerolan::shell::testing {

class FakeWindow final : public AppWindow {
 public:
  Status show() override {
    calls.push_back("show");
    if (fail_show) return fail("cannot show");
    return {};
  }
  Status set_focus() override {
    calls.push_back("focus");
    return {};
  }
  std::vector<std::string> calls;
  bool fail_show = false;
};

class FakeShellHost : public ShellHost, public TrayBuilder {
 public:
  // AppHost
  AppWindow* window(std::string_view label) override {
    return label == "main" && has_window ? &main_window : nullptr;
  }
  void exit(int code) override { exits.push_back(code); }
  void fatal(std::string_view message) override { fatals.emplace_back(message); }
  void end(int code) override { ends.push_back(code); }
  TrayBuilder& tray() override { return *this; }
  const AppContext& context() const override { return context_; }

  // ShellHost
  void add_plugin(Plugin plugin) override { log.push_back(fmt::format("plugin {}", static_cast<int>(plugin))); }
  void set_setup(SetupStep step) override {
    log.push_back("setup");
    setup = std::move(step);
  }
  void post_event(const Value& event) override {
    // The lock covers `events` alone; a test that reads them while another thread may still post
    // must take `events_mutex` too.
    std::lock_guard<std::mutex> lock(events_mutex);
    events.push_back(event);
  }
  std::mutex events_mutex;
  std::vector<Value> events;
  void set_command_handler(CommandHandler handler) override {
    log.push_back("handler");
    commands = std::move(handler);
  }
  std::expected<void, ThreadError> run_on_thread(std::string_view name, std::size_t stack,
                                                 const std::function<void()>& job) override {
    // The log line comes before the failure check, so a refused thread is recorded although its
    // job never runs.
    log.push_back(fmt::format("thread {} {}", name, stack));
    if (thread_error == ThreadError::CannotStart) return std::unexpected(ThreadError::CannotStart);
    try {
      // The job runs on the caller's own thread and is finished when this returns; whatever it
      // throws becomes `Panicked`.
      job();
    } catch (...) {
      return std::unexpected(ThreadError::Panicked);
    }
    return {};
  }
  Result<int> run_app(AppContext context) override {
    log.push_back("run");
    // Kept before the setup step runs, so that `context()` already answers it there.
    context_ = std::move(context);
    if (setup) {
      if (auto ready = setup(*this); !ready) return fail(ready.error());
    }
    if (while_running) while_running(*this);
    if (run_error) return fail(*run_error);
    // `exit` only records and stops nothing, so the last code wins: exits of 3 and then 0 answer
    // 0. Codes given to `end` do not count.
    return exits.empty() ? 0 : exits.back();
  }

  // TrayBuilder
  Status add_menu_item(const TrayMenuItem& item) override {
    tray_log.push_back(fmt::format("item {} {}", item.id, item.text));
    // The step is logged first, so the size is its 1-based number: with `fail_at` 2 the second
    // step fails yet stays in the log, and 0 never matches.
    if (fail_at == tray_log.size()) return fail("tray step failed");
    return {};
  }
  Status build_tray_icon(TraySpec spec) override {
    tray_log.push_back(fmt::format("icon {}x{} {}", spec.icon.width, spec.icon.height, spec.tooltip));
    tray_spec = std::move(spec);
    if (fail_at == tray_log.size()) return fail("tray step failed");
    return {};
  }

  AppContext context_;
  FakeWindow main_window;
  bool has_window = true;
  std::vector<int> exits;
  std::vector<int> ends;
  std::vector<std::string> fatals;
  std::vector<std::string> log;
  std::vector<std::string> tray_log;
  std::size_t fail_at = 0;  // the tray step (1-based) that fails; 0 for none
  std::optional<ThreadError> thread_error;
  std::optional<std::string> run_error;
  std::function<void(FakeShellHost&)> while_running;
  SetupStep setup;
  CommandHandler commands;
  TraySpec tray_spec;
};

inline AppContext context_with_icon() {
  AppContext context;
  context.default_window_icon = IconImage{16, 16, {0x89, 'P', 'N', 'G'}};
  return context;
}

}  // namespace nerolan::shell::testing
