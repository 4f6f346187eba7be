#pragma once
// The Xray core as a companion process: connect, disconnect, status and its error log.

#include <string>

#include "core/result.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr const char* kXrayErrorLogFile = "xray-error.log";
inline constexpr std::size_t kErrorLogLines = 200;

// Nothing when "wintun.dll" lies in the resource folder, else the text that says where it was expected.
Status check_wintun(Platform& platform);

// The last 200 lines of Xray's error log, or "Лог Xray пока не создан." when there is none yet.
Result<std::string> xray_error_log(Platform& platform);

// The last `count` lines of `text` (LF or CRLF line ends), joined by LF.
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace nerolan
