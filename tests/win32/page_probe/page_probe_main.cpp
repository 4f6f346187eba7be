// Drives an NSIS installer's or uninstaller's pages and reports what one of them shows, for the
// installer test. It waits for the wizard window whose title contains TITLE, presses "Next"
// until the page asked for is shown, prints what it found and leaves:
//
//   page_probe components TITLE   the uninstaller's components page (the one with the tree of
//                                 choices): prints "space-required=visible" or "=hidden" (the
//                                 page's "Space required" text, control 1023), then cancels
//   page_probe finish TITLE       the installer's finish page, once its picture is set: prints
//                                 where the picture is on the screen ("picture=WxH+X+Y") and
//                                 leaves the page shown
//   page_probe finish-close TITLE on the finish page: unticks "run the program", presses "Finish"
//
// Exit code 0 when it reported, 1 when the window or page did not come within 400 s (a bound only:
// an installer in a new Wine prefix on a busy machine has taken over 120 s to reach its last page).

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kNext = 1;            // the wizard's "Next" / "Install" / "Finish" button
constexpr int kCancel = 2;
constexpr int kSpaceRequired = 1023;
constexpr int kComponentsTree = 1032;

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK find_wizard(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  wchar_t text[256] = {};
  wchar_t kind[64] = {};
  ::GetWindowTextW(window, text, 256);
  ::GetClassNameW(window, kind, 64);
  if (::IsWindowVisible(window) && std::wstring(kind) == L"#32770" &&
      std::wstring(text).find(search->title) != std::wstring::npos) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The page shown inside the wizard: its child dialog.
HWND current_page(HWND wizard) {
  for (HWND child = ::FindWindowExW(wizard, nullptr, L"#32770", nullptr); child != nullptr;
       child = ::FindWindowExW(wizard, child, L"#32770", nullptr)) {
    if (::IsWindowVisible(child)) return child;
  }
  return nullptr;
}

struct Bitmaps {
  std::vector<HWND> statics;
};

BOOL CALLBACK find_bitmaps(HWND window, LPARAM context) {
  wchar_t kind[64] = {};
  ::GetClassNameW(window, kind, 64);
  if (std::wstring(kind) == L"Static" && (::GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
    reinterpret_cast<Bitmaps*>(context)->statics.push_back(window);
  return TRUE;
}

BOOL CALLBACK untick_boxes(HWND window, LPARAM) {
  wchar_t kind[64] = {};
  ::GetClassNameW(window, kind, 64);
  const LONG style = ::GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
  if (std::wstring(kind) == L"Button" && (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX))
    ::SendMessageW(window, BM_SETCHECK, BST_UNCHECKED, 0);
  return TRUE;
}

void press(HWND wizard, int id) {
  ::SendMessageW(wizard, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(wizard, id)));
}

// Reports the page when it is the one asked for; false while it is another.
bool report(const std::wstring& page_kind, HWND wizard, HWND page) {
  if (page_kind == L"components") {
    HWND tree = ::GetDlgItem(page, kComponentsTree);
    if (tree == nullptr || !::IsWindowVisible(tree)) return false;
    HWND space = ::GetDlgItem(page, kSpaceRequired);
    const bool visible = space != nullptr && ::IsWindowVisible(space);
    wchar_t text[256] = {};
    if (space != nullptr) ::GetWindowTextW(space, text, 256);
    std::printf("space-required=%s\n", visible && text[0] != L'\0' ? "visible" : "hidden");
    std::fflush(stdout);
    press(wizard, kCancel);
    return true;
  }
  Bitmaps bitmaps;
  ::EnumChildWindows(page, find_bitmaps, reinterpret_cast<LPARAM>(&bitmaps));
  for (HWND control : bitmaps.statics) {
    // The picture is set once the page shows; until then the page is not finished.
    if (::SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0) == 0 || !::IsWindowVisible(control)) continue;
    if (page_kind == L"finish") {
      RECT area{};
      ::GetWindowRect(control, &area);
      std::printf("picture=%ldx%ld+%ld+%ld\n", area.right - area.left, area.bottom - area.top, area.left, area.top);
    } else {
      ::EnumChildWindows(page, untick_boxes, 0);
      press(wizard, kNext);
    }
    std::fflush(stdout);
    return true;
  }
  return false;
}

BOOL CALLBACK describe_control(HWND window, LPARAM) {
  wchar_t kind[64] = {};
  ::GetClassNameW(window, kind, 64);
  std::fprintf(stderr, " %ls/%d/%lx", kind, ::GetDlgCtrlID(window), static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE)));
  return TRUE;
}

// What a page passed over holds, on standard error: the reason when the page asked for never comes.
void describe(HWND page) {
  std::fputs("page_probe: passed a page of", stderr);
  ::EnumChildWindows(page, describe_control, 0);
  std::fputs("\n", stderr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring kind = argc == 3 ? argv[1] : L"";
  if (kind != L"components" && kind != L"finish" && kind != L"finish-close") {
    std::fputs("usage: page_probe components|finish|finish-close TITLE\n", stderr);
    return 2;
  }
  const std::wstring page_kind = argv[1];
  const ULONGLONG deadline = ::GetTickCount64() + 400000;
  HWND last_pressed = nullptr;
  while (::GetTickCount64() < deadline) {
    Search search{argv[2]};
    ::EnumWindows(find_wizard, reinterpret_cast<LPARAM>(&search));
    HWND page = search.found != nullptr ? current_page(search.found) : nullptr;
    if (page != nullptr) {
      if (report(page_kind, search.found, page)) return 0;
      // Another page: on to the next once its button can be pressed (the install's progress
      // page moves on by itself).
      HWND next = ::GetDlgItem(search.found, kNext);
      if (page != last_pressed && next != nullptr && ::IsWindowEnabled(next) && ::IsWindowVisible(next)) {
        describe(page);
        press(search.found, kNext);
        last_pressed = page;
      }
    }
    ::Sleep(100);
  }
  std::fputs("page_probe: the page did not come\n", stderr);
  return 1;
}
