#pragma once
// What the subscription download and the public-address lookup share: the user agent,
// the success range and turning a response body into text.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace nerolan {

// The user agent of every HTTP request the program makes (the subscription, the public
// address, the update check and its downloads).
inline constexpr std::string_view kUserAgent = "Nerolan/0.5";

inline bool is_success_status(int status) { return status >= 200 && status <= 299; }

// The charset parameter of a Content-Type value ("text/plain; charset=windows-1251"),
// unquoted; nothing when there is none.
std::optional<std::string> charset_of(std::string_view content_type);

// The body as text: decoded from the charset that the Content-Type names, else (no charset,
// or one the client does not know) as UTF-8; bytes that do not decode become U+FFFD.
std::string body_text(HttpClient& http, std::string_view content_type, std::string_view bytes);

}  // namespace nerolan
