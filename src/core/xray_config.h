#pragma once
// The Xray configuration for one profile: a TUN inbound "nerolan-tun", a VLESS outbound
// "proxy" with the profile's transport and security, "direct" and "block" outbounds, and one
// rule that sends everything from the TUN to "proxy". Written as "runtime.json".

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "core/xray_profile.h"
#include "platform/paths.h"

namespace nerolan {

// The configuration document; fails only when the application data folder cannot be had.
// Values are written as read; blank network and security become "tcp" and "none".
Result<Json> build_xray_config(Paths& paths, const XrayProfile& profile);

// The document as "runtime.json" holds it: keys sorted, two-space indent, UTF-8, no final newline.
std::string xray_config_text(const Json& config);

// Writes the configuration to "runtime.json" in the application data folder (replacing it
// atomically, owner-only, since it holds the user id) and answers the file's path.
Result<std::string> write_runtime_config(Paths& paths, const XrayProfile& profile);

}  // namespace nerolan
