#pragma once
// What the start-up, the tray and the bridge need from the desktop shell. The shells of
// each system implement these (shell/desktop_shell.h holds what they share); tests use fakes.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/dispatcher.h"
#include "shell/app_context.h"

namespace nerolan::shell {

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// Everything the tray icon is built from.
struct TraySpec {
  IconImage icon;
  std::string tooltip;
  std::function<void(std::string_view id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// The shell's tray: menu items are added in order, then the icon is built with its menu.
class TrayBuilder {
 public:
  virtual ~TrayBuilder() = default;
  virtual Status add_menu_item(const TrayMenuItem& item) = 0;
  virtual Status build_tray_icon(TraySpec spec) = 0;
};

// The application handle given to the setup step and the tray handlers.
class AppHost {
 public:
  virtual ~AppHost() = default;
  // The window with that label, or nullptr when there is none.
  virtual AppWindow* window(std::string_view label) = 0;
  // Ends the application's event loop with `code`; nothing else is stopped.
  virtual void exit(int code) = 0;
  // Ends the program at once with a non-zero code, the message on standard error.
  virtual void fatal(std::string_view message) = 0;
  virtual TrayBuilder& tray() = 0;
  virtual const AppContext& context() const = 0;
};

// The shell's plug-ins, in the order the program adds them.
enum class Plugin { Process, Updater, Opener, Notification, FileSystem, Dialog, Shell };

enum class ThreadError { CannotStart, Panicked };

// Handles one program command; false when no command has that name. `progress` takes what the
// command reports before its answer (may be empty).
using CommandHandler = std::function<bool(std::string_view name, Json args, Reply reply, Progress progress)>;
using SetupStep = std::function<Status(AppHost&)>;

// The application builder and its run.
class ShellHost : public AppHost {
 public:
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void set_setup(SetupStep setup) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs `job` on a new thread with that name and stack size and waits for it.
  virtual std::expected<void, ThreadError> run_on_thread(std::string_view name, std::size_t stack_bytes,
                                                         const std::function<void()>& job) = 0;
  // Opens the main window, runs the setup step and the event loop; answers the exit
  // code, or the error that ended the run (a failed setup step among them).
  virtual Result<int> run_app(AppContext context) = 0;
  // Hands the page an event it did not ask for ({"event": NAME, ...}), as the window's own
  // "close-requested" goes. Called from any thread; the shell delivers it on its UI thread,
  // and drops it while there is no page.
  virtual void post_event(const Value& event) = 0;
  // Ends the program with `code` at once. Commands still running or queued are dropped,
  // not waited for: the program stops nothing on its way out.
  virtual void end(int code) = 0;
};

}  // namespace nerolan::shell
