#pragma once
// The Xray core as a companion process: connect, disconnect, status and its error log.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/xray_profile.h"
#include "core/xray_state.h"
#include "platform/platform.h"

namespace nerolan {

inline constexpr const char* kXrayErrorLogFile = "xray-error.log";
inline constexpr const char* kXrayAccessLogFile = "xray-access.log";
inline constexpr std::size_t kErrorLogLines = 200;

// Nothing when "wintun.dll" lies in the resource folder, else the text that says where it was expected.
Status check_wintun(Platform& platform);

// The last 200 lines of Xray's error log, or "Лог Xray пока не создан." when there is none yet.
Result<std::string> xray_error_log(Platform& platform);

// Checks the values a connection cannot do without, in a fixed order.
Status check_profile(const XrayProfile& profile);

// Brings a full tunnel up for the profile: configuration, server routes, Xray, TUN routes.
// Connects run one at a time; one made while a live Xray is held answers at once.
// Both of Xray's logs are emptied right before it starts: they hold one connection's lines.
// `details`, when given, receives what the connect learnt on its way (below).
struct ConnectDetails;
Result<Value> xray_connect(Platform& platform, XrayState& state, const XrayProfile& profile,
                           ConnectDetails* details = nullptr);

struct ConnectDetails {
  std::vector<std::string> addresses;  // the server's addresses the connect looked up and routed
  std::uint64_t log_start = 0;         // where the new core's lines begin in its error log (0 once emptied)
};

// Removes the routes, stops the held Xray and waits up to 750 ms for its interface to go.
Result<Value> xray_disconnect(Platform& platform, XrayState& state);

// Whether a live Xray is held.
Result<Value> xray_status(XrayState& state);

// The last `count` lines of `text` (LF or CRLF line ends), joined by LF.
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace nerolan
