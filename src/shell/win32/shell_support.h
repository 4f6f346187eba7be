#pragma once
// Small pieces the parts of the Windows shell share: scale, texts of errors, colours.

#include <windows.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/win32/win32_support.h"

namespace nerolan::shell::win32 {

// The page's dark background (#080A12): the window's brush and the web view's default.
inline constexpr COLORREF kBackground = RGB(0x08, 0x0A, 0x12);
// The strip around the web view that stays the window's own, for resizing at the edges.
inline constexpr int kResizeBorder = 5;  // at 96 dots per inch

inline int screen_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The scale of the screen a window is on (Windows 10 1607 and later), else the system's.
inline int window_dpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get_dpi != nullptr && window != nullptr ? get_dpi(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : screen_dpi();
}

inline int scaled(int logical, int dpi) { return ::MulDiv(logical, dpi, 96); }

inline std::wstring wide_or_empty(std::string_view text) {
  return nerolan::win32::to_wide(text).value_or(std::wstring());
}

inline std::string hresult_text(HRESULT code) {
  return fmt::format("{} (0x{:08X})", nerolan::win32::system_error_text(static_cast<DWORD>(code)),
                     static_cast<unsigned>(code));
}

}  // namespace nerolan::shell::win32
