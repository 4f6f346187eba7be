#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_platform.h"

namespace nerolan::win32 {

void ThreadSleeper::sleep_for(std::chrono::milliseconds duration) {
  // Sleep takes at most 49 days at a time; a longer pause is a series of them.
  while (duration.count() > 0) {
    const auto step = std::min<std::chrono::milliseconds::rep>(duration.count(), INFINITE - 1);
    ::Sleep(static_cast<DWORD>(step));
    duration -= std::chrono::milliseconds(step);
  }
}

}  // namespace nerolan::win32
