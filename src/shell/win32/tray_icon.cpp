/*
 * Shows the notification-area icon, its menu and its balloons. The order of calls matters:
 * attach() gives the window, add_menu_item() collects entries, and build_tray_icon() makes the
 * menu from them, keeps the spec and tries to add the icon. If that fails, on_taskbar_created()
 * tries again later. Mouse messages reach on_message(), which reports them to the spec's callbacks
 * and opens the menu on a right click. added_ records whether the icon is in place and decides
 * whether notify() and remove() do anything.
 */
#include "shell/win32/tray_icon.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include <fmt/format.h>

#include "platform/win32/win32_support.h"
#include "shell/win32/test_hook.h"

namespace nerolan::shell::win32 {
namespace {

// Window and id together name the icon to the system, so adding, changing and deleting must all
// use the same pair.
constexpr UINT kIconId = 1;

// Null for empty or unreadable data; otherwise the caller owns the icon and must destroy it.
HICON icon_from_png(const std::vector<unsigned char>& png, int size) {
  if (png.empty()) return nullptr;
  return ::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                    size, size, LR_DEFAULTCOLOR);
}

std::wstring wide_or_empty(std::string_view text) { return nerolan::win32::to_wide(text).value_or(std::wstring()); }

}  // namespace

TrayIcon::~TrayIcon() {
  // The icon leaves the notification area before its image is destroyed.
  remove();
  if (menu_ != nullptr) ::DestroyMenu(menu_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
}

void TrayIcon::attach(HWND window, UINT callback_message) {
  window_ = window;
  callback_message_ = callback_message;
}

// Text that cannot be converted adds nothing. Entries added after build_tray_icon() would not
// appear, because the menu is filled there.
Status TrayIcon::add_menu_item(const TrayMenuItem& item) {
  auto text = nerolan::win32::to_wide(item.text);
  if (!text) return fail(text.error());
  menu_items_.emplace_back(std::string(item.id), std::move(*text));
  return {};
}

Status TrayIcon::build_menu() {
  menu_ = ::CreatePopupMenu();
  if (menu_ == nullptr) return fail(fmt::format("cannot create the tray menu: {}", nerolan::win32::last_error_text()));
  for (std::size_t i = 0; i < menu_items_.size(); ++i) {
    // Command ids are the index plus one, because TrackPopupMenuEx answers 0 when nothing was
    // chosen.
    if (!::AppendMenuW(menu_, MF_STRING, i + 1, menu_items_[i].second.c_str()))
      return fail(fmt::format("cannot create the tray menu: {}", nerolan::win32::last_error_text()));
  }
  return {};
}

Status TrayIcon::build_tray_icon(TraySpec spec) {
  if (auto menu = build_menu(); !menu) return menu;
  const int size = ::GetSystemMetrics(SM_CXSMICON);
  icon_ = icon_from_png(spec.icon.png, spec.icon.width > 0 ? spec.icon.width : size);
  if (icon_ == nullptr) return fail("cannot read the tray icon");
  // add() and on_message() do nothing until spec_ is held, so it is set once the menu and icon
  // exist.
  spec_ = std::move(spec);
  taskbar_missing_ = test_taskbar_late();
  // Started by the logon task, the program may come before the taskbar: it runs on and adds
  // the icon when the taskbar announces itself (TaskbarCreated).
  if (!add()) std::fprintf(stderr, "no notification area yet: the tray icon is added when the taskbar starts\n");
  return {};
}

bool TrayIcon::add() {
  if (!spec_ || window_ == nullptr) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = callback_message_;
  data.hIcon = icon_;
  // _TRUNCATE cuts a tooltip that is too long for the fixed field instead of treating it as an
  // error.
  wcsncpy_s(data.szTip, wide_or_empty(spec_->tooltip).c_str(), _TRUNCATE);
  if (taskbar_missing_) {
    added_ = false;
    return false;
  }
  // Adding fails when the icon is already there; the update then refreshes it and still counts as
  // shown.
  added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE || ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  return added_;
}

void TrayIcon::on_taskbar_created() {
  taskbar_missing_ = false;
  // Read before add(), which overwrites added_; it only chooses the wording of the log line.
  const bool had = added_;
  if (add()) std::fprintf(stderr, "tray icon %s\n", had ? "added again" : "added");
}

void TrayIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

Status TrayIcon::notify(const std::string& title, const std::string& body) {
  if (!added_) return fail("notifications are not available: there is no tray icon");
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  const std::wstring wide_title = wide_or_empty(title), wide_body = wide_or_empty(body);
  wcsncpy_s(data.szInfoTitle, wide_title.c_str(), _TRUNCATE);
  // An empty text would take a balloon away instead of showing one, so a blank stands in for it.
  wcsncpy_s(data.szInfo, wide_body.empty() ? L" " : wide_body.c_str(), _TRUNCATE);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("cannot show the notification");
  return {};
}

void TrayIcon::on_message(LPARAM event) {
  if (!spec_) return;
  const auto icon_event = [this](TrayIconEventKind kind, MouseButton button, ButtonState state) {
    if (spec_->on_icon_event) spec_->on_icon_event(TrayIconEvent{kind, button, state});
  };
  switch (static_cast<UINT>(event)) {
    case WM_LBUTTONDOWN: icon_event(TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down); break;
    case WM_LBUTTONUP: icon_event(TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up); break;
    // A double click reaches the callback as Click down, Click up, DoubleClick and a final Click
    // up, so a handler that acts on both kinds runs more than once.
    case WM_LBUTTONDBLCLK: icon_event(TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up); break;
    case WM_MBUTTONDOWN: icon_event(TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Down); break;
    case WM_MBUTTONUP: icon_event(TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Up); break;
    case WM_RBUTTONDOWN: icon_event(TrayIconEventKind::Click, MouseButton::Right, ButtonState::Down); break;
    case WM_RBUTTONUP:
      // Reported before the menu opens, since show_menu() does not return until the menu is
      // closed.
      icon_event(TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up);
      show_menu();
      break;
    // A move involves no button; Left and Up only fill the fields.
    case WM_MOUSEMOVE: icon_event(TrayIconEventKind::Move, MouseButton::Left, ButtonState::Up); break;
    default: break;
  }
}

void TrayIcon::show_menu() {
  if (menu_ == nullptr || window_ == nullptr) return;
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while our window is in front.
  ::SetForegroundWindow(window_);
  // TPM_RETURNCMD gives the chosen id as the result instead of sending WM_COMMAND to the window.
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  // 0 means the menu was dismissed. Id 2, for example, is the second entry, menu_items_[1].
  if (chosen == 0 || chosen > menu_items_.size() || !spec_ || !spec_->on_menu_event) return;
  spec_->on_menu_event(menu_items_[chosen - 1].first);
}

}  // namespace nerolan::shell::win32
