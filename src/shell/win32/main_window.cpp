/*
 * Creates the main window and answers its messages. create() hands the object to CreateWindowExW,
 * window_proc stores it in the window's user data at WM_NCCREATE, and later messages go through
 * handle(). That method deals with the frame, hit testing, size limits, scale changes and
 * dragging, and offers what is left to the shell's handler before the system's default. hwnd_ is
 * set while the window is being made and cleared at WM_NCDESTROY, so the other methods can test it
 * for null. Configured sizes count at 96 dots per inch and are scaled before use.
 */
#include "shell/win32/main_window.h"

#include <dwmapi.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "shell/window_placement.h"
#include "shell/win32/shell_support.h"

namespace nerolan::shell::win32 {
namespace {

// handle() takes this message before the shell's handler sees it, so the shell cannot use WM_APP +
// 3 for itself on this window.
constexpr UINT kDragMessage = WM_APP + 3;
constexpr int kIconResource = 1;

ScreenRect screen_rect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// The work area (the screen without the taskbar) of a monitor.
std::optional<ScreenRect> work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return screen_rect(info.rcWork);
}

// Keeps the window's place in the stacking order and does not activate it, so a correction of its
// position never takes the focus.
void move_window(HWND window, const ScreenRect& rect) {
  ::SetWindowPos(window, nullptr, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, MessageHandler handler)
    : config_(config), handler_(std::move(handler)) {}

MainWindow::~MainWindow() {
  // Destruction sends its last messages through handle() to the shell's handler at once, so
  // whatever the handler refers to must still be alive here.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

Status MainWindow::create(std::initializer_list<UINT> allowed) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // A missing icon resource only leaves a null handle; the window is made without it.
  big_icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  small_icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &MainWindow::window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = big_icon_;
  window_class.hIconSm = small_icon_;
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = ::CreateSolidBrush(kBackground);
  window_class.lpszClassName = kClassName;
  // A class left registered by an earlier window of this process is accepted, so create() can
  // succeed for a second object.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(fmt::format("cannot register the window class: {}", nerolan::win32::last_error_text()));

  // On the primary monitor's work area first, then again on the monitor it opened on, at
  // that monitor's scale: never larger than the work area, never above its top edge.
  const WindowConfig& config = config_;
  const ScreenRect primary =
      work_area(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY))
          .value_or(ScreenRect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
  const int dpi = screen_dpi();
  // At 144 dots per inch a configured width of 1200 becomes 1800 pixels before it is placed.
  const ScreenRect first = initial_placement(primary, scaled(config.width, dpi), scaled(config.height, dpi), config.center);

  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  if (config.decorations) style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const std::wstring title = wide_or_empty(config.title);
  // The last argument, this, comes back in WM_NCCREATE. hwnd_ is therefore set, and the shell's
  // handler may be called, before this call returns.
  const HWND made = ::CreateWindowExW(WS_EX_APPWINDOW, kClassName, title.c_str(), style, first.left, first.top,
                                      first.width(), first.height(), nullptr, nullptr, instance, this);
  if (made == nullptr) return fail(fmt::format("cannot create the window: {}", nerolan::win32::last_error_text()));
  if (const auto work = work_area(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY))) {
    const int own_dpi = window_dpi(hwnd_);
    const ScreenRect placed =
        initial_placement(*work, scaled(config.width, own_dpi), scaled(config.height, own_dpi), config.center);
    // Skipped when the second calculation agrees with the first, as when the window opened on the
    // primary monitor at the same scale.
    if (!(placed == first)) move_window(hwnd_, placed);
  }
  // A zero stands for a message that could not be registered (RegisterWindowMessageW answers 0 on
  // failure) and is passed over.
  for (const UINT message : allowed)
    if (message != 0) ::ChangeWindowMessageFilterEx(hwnd_, message, MSGFLT_ALLOW, nullptr);
  // The system's drop shadow for the undecorated window.
  const MARGINS shadow{1, 1, 1, 1};
  ::DwmExtendFrameIntoClientArea(hwnd_, &shadow);
  return {};
}

void MainWindow::start_dragging() {
  // Posted, not sent: the system's move loop runs until the button is released, and this way it
  // starts from the message queue instead of inside the caller.
  if (hwnd_ != nullptr) ::PostMessageW(hwnd_, kDragMessage, 0, 0);
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Set here and not from CreateWindowExW's result, because handle() already needs hwnd_ for the
    // messages that arrive during creation.
    static_cast<MainWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is
  // stored yet.
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  const LRESULT result = self->handle(message, wparam, lparam);
  // The last message a window gets. The links are cut only after handle() has run, since it still
  // passes hwnd_ to the default procedure; afterwards the destructor will not destroy the window
  // again.
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
  }
  return result;
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  const WindowConfig& config = config_;
  switch (message) {

    case WM_NCCALCSIZE:
      // No system frame or title bar: the interface draws its own. Also when the window is
      // made (wparam FALSE), or the client area starts smaller than the window by the frame.
      if (!config.decorations) return 0;
      break;
    case WM_NCHITTEST: {
      if (config.decorations || !config.resizable || ::IsZoomed(hwnd_)) return HTCLIENT;
      RECT window{};
      ::GetWindowRect(hwnd_, &window);
      // Screen coordinates are signed: on a monitor left of the primary one the low word 0xFFF6
      // means -10, and without the cast it would read as 65526.
      const int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
      // At 144 dots per inch the 5 units become 8 pixels (7.5 rounded), so with the window's left
      // edge at 100 the columns 100 to 107 resize it.
      const int border = scaled(kResizeBorder, window_dpi(hwnd_));
      const bool left = x < window.left + border, right = x >= window.right - border;
      const bool top = y < window.top + border, bottom = y >= window.bottom - border;
      // Corners are tested before edges; otherwise a point in a corner would count as a plain edge
      // and resize in one direction only.
      if (top && left) return HTTOPLEFT;
      if (top && right) return HTTOPRIGHT;
      if (bottom && left) return HTBOTTOMLEFT;
      if (bottom && right) return HTBOTTOMRIGHT;
      if (top) return HTTOP;
      if (bottom) return HTBOTTOM;
      if (left) return HTLEFT;
      if (right) return HTRIGHT;
      return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const int dpi = window_dpi(hwnd_);
      limits->ptMinTrackSize.x = scaled(config.min_width, dpi);
      limits->ptMinTrackSize.y = scaled(config.min_height, dpi);
      // Maximized, the undecorated window fills the work area, not the whole screen; and the
      // least size never exceeds the work area (1200 x 720 at 150 % is more than 1366 x 768).
      if (HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST); monitor != nullptr) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(monitor, &info)) {
          // The maximized position is relative to the monitor, not to the whole desktop: on a
          // monitor starting at 1920 with a 60 pixel taskbar at its left, it is 1980 - 1920 = 60.
          limits->ptMaxPosition.x = info.rcWork.left - info.rcMonitor.left;
          limits->ptMaxPosition.y = info.rcWork.top - info.rcMonitor.top;
          limits->ptMaxSize.x = info.rcWork.right - info.rcWork.left;
          limits->ptMaxSize.y = info.rcWork.bottom - info.rcWork.top;
          // Needs ptMaxSize, so it must come after the work area has been filled in above.
          limits->ptMinTrackSize.x = fitting_minimum(limits->ptMinTrackSize.x, limits->ptMaxSize.x);
          limits->ptMinTrackSize.y = fitting_minimum(limits->ptMinTrackSize.y, limits->ptMaxSize.y);
        }
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: the size the system proposes for it, kept inside
      // that screen's work area.
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      const ScreenRect wanted = screen_rect(*proposed);
      const auto work = work_area(::MonitorFromRect(proposed, MONITOR_DEFAULTTONEAREST));
      // If the monitor cannot be queried, the system's proposal is used unchanged.
      move_window(hwnd_, work ? keep_inside(*work, wanted) : wanted);
      return 0;
    }
    case kDragMessage:
      // A move starts only while the button that began it is still down.
      if ((::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0 && !::IsZoomed(hwnd_)) {
        ::ReleaseCapture();
        ::SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return 0;
    default:
      break;
  }
  // Reached only by messages that did not return above. A held value ends the handling even when
  // it is 0; an empty one leads to the system's default.
  if (handler_) {
    if (const std::optional<LRESULT> handled = handler_(message, wparam, lparam)) return *handled;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace nerolan::shell::win32
