#pragma once
// The main window: an undecorated Win32 window sized from the window configuration, kept
// inside the work area of its monitor at that monitor's scale, resized from its borders and
// moved on the interface's request. What it does not handle itself goes to the shell.

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>

#include "base/result.h"
#include "shell/app_context.h"

namespace nerolan::shell::win32 {

class MainWindow {
 public:
  // The window's class name (a second copy of the program finds the window by it).
  static constexpr const wchar_t* kClassName = L"NerolanMainWindow";

  // The shell's part of the window procedure: an answer for a message it handled, nothing for
  // the system's default handling. It may run before create() has returned.
  using MessageHandler = std::function<std::optional<LRESULT>(UINT message, WPARAM wparam, LPARAM lparam)>;

  // `config` must outlive the window.
  MainWindow(const WindowConfig& config, MessageHandler handler);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, not shown yet; `allowed` messages pass the elevated window's filter.
  Status create(std::initializer_list<UINT> allowed);
  // The window, or null once it was destroyed.
  HWND get() const { return hwnd_; }
  // Moves the window with the pointer, while the button that began it is still down (queued).
  void start_dragging();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  const WindowConfig& config_;
  MessageHandler handler_;
  HWND hwnd_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

}  // namespace nerolan::shell::win32
