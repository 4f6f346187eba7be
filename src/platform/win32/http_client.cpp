// HTTPS through WinHTTP, a new session per request. Redirects are followed here rather
// than by WinHTTP, which would hand back a redirect to plain http as a final response
// instead of failing: each hop must be https, at most 10 in a row. The whole request
// shares one deadline; every blocking step gets what is left of it.

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <memory>

#include <fmt/format.h>

#include "base/bounded_bytes.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

struct InternetClose {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

// WinHTTP's own description of an error, with its code. Never the URL.
std::string describe(DWORD code) {
  static const HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll");
  const auto message = system_message(code, winhttp);
  return message ? fmt::format("{} (error {})", *message, code) : fmt::format("WinHTTP error {}", code);
}

// The last error; once the deadline has passed, whatever broke the step, the time-out.
std::string step_failure(Clock::time_point deadline) {
  const DWORD code = ::GetLastError();
  return describe(Clock::now() >= deadline ? ERROR_WINHTTP_TIMEOUT : code);
}

std::string last_winhttp_error() { return describe(::GetLastError()); }

std::unexpected<HttpError> request_failure(std::string description) {
  return std::unexpected(HttpError{HttpStage::Request, std::move(description)});
}

Result<Internet> open_session(const HttpRequest& request) {
  auto agent = to_wide(request.user_agent);
  if (!agent) return fail("the user agent cannot be sent: " + agent.error());
  // The automatic proxy (Windows 8.1 and later), else the proxy of the system's settings.
  HINTERNET session = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    session = ::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return fail(last_winhttp_error());
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  ::WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);  // where known
  return Internet(session);
}

// An https URL taken apart; anything else is refused.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, at least "/"; the fragment is never sent
};

Result<Target> parse_https(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail(last_winhttp_error());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("only https URLs are fetched");
  if (parts.dwHostNameLength == 0) return fail("the URL names no host");
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  target.path += extra.substr(0, extra.find(L'#'));
  if (target.path.empty() || target.path.front() != L'/') target.path.insert(0, L"/");
  return target;
}

// Gives the next blocking steps of `request` what is left until the deadline.
Status limit_to(HINTERNET request, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return fail(describe(ERROR_WINHTTP_TIMEOUT));
  const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
  if (!::WinHttpSetTimeouts(request, ms, ms, ms, ms)) return fail(last_winhttp_error());
  return {};
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// One GET whose response head has arrived.
struct Exchange {
  Internet connection;
  Internet request;
  int status = 0;
};

Result<Exchange> send(HINTERNET session, const Target& target, Clock::time_point deadline) {
  Exchange exchange;
  exchange.connection.reset(::WinHttpConnect(session, target.host.c_str(), target.port, 0));
  if (!exchange.connection) return fail(last_winhttp_error());
  exchange.request.reset(::WinHttpOpenRequest(exchange.connection.get(), L"GET", target.path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
  HINTERNET request = exchange.request.get();
  if (request == nullptr) return fail(last_winhttp_error());
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects))
    return fail(last_winhttp_error());
  if (auto limited = limit_to(request, deadline); !limited) return fail(limited.error());
  if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail(step_failure(deadline));
  if (auto limited = limit_to(request, deadline); !limited) return fail(limited.error());
  if (!::WinHttpReceiveResponse(request, nullptr)) return fail(step_failure(deadline));
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(last_winhttp_error());
  exchange.status = static_cast<int>(status);
  return exchange;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target, resolved against the URL that answered.
Result<std::wstring> resolve_location(const std::wstring& base, const std::wstring& location) {
  std::wstring combined(2048, L'\0');
  DWORD size = static_cast<DWORD>(combined.size());
  HRESULT result = ::UrlCombineW(base.c_str(), location.c_str(), combined.data(), &size, 0);
  if (result == E_POINTER) {  // too small: `size` now counts what is needed
    combined.resize(size + 1);
    size = static_cast<DWORD>(combined.size());
    result = ::UrlCombineW(base.c_str(), location.c_str(), combined.data(), &size, 0);
  }
  if (FAILED(result)) return fail("the redirect names no usable location");
  combined.resize(size);
  return combined;
}

// The length the head announces, when it announces one.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  const auto value = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const wchar_t c : *value) {
    if (c < L'0' || c > L'9' || length > (UINT64_MAX - 9) / 10) return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return length;
}

Result<std::string> read_body(HINTERNET request, Clock::time_point deadline, std::size_t limit) {
  const auto expected = content_length(request);
  if (expected && *expected > limit) return fail(body_too_large(limit));  // refused before reading
  BoundedBytes body(limit);
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    if (auto limited = limit_to(request, deadline); !limited) return fail(limited.error());
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk.data(), kReadChunk, &read)) return fail(step_failure(deadline));
    if (read == 0) break;
    if (!body.append(std::string_view(chunk.data(), read))) return fail(body_too_large(limit));
  }
  // Some WinHTTP versions end a body cut short by a closed connection as if it were whole.
  if (expected && body.size() < *expected) return fail(describe(ERROR_WINHTTP_CONNECTION_ERROR));
  return body.take();
}

}  // namespace

std::expected<HttpResponse, HttpError> HttpClientImpl::get(const HttpRequest& request) {
  auto session = open_session(request);
  if (!session) return std::unexpected(HttpError{HttpStage::Client, session.error()});
  const auto deadline = Clock::now() + request.timeout;

  auto url = to_wide(request.url);
  if (!url) return request_failure("the URL is not valid text");
  for (int redirects = 0;; ++redirects) {
    auto target = parse_https(*url);
    if (!target)
      return request_failure(redirects == 0 ? target.error() : "redirect refused: " + target.error());
    auto exchange = send(session->get(), *target, deadline);
    if (!exchange) return request_failure(exchange.error());
    HINTERNET handle = exchange->request.get();
    const auto location = is_redirect(exchange->status) ? header(handle, WINHTTP_QUERY_LOCATION) : std::nullopt;
    if (location) {
      if (redirects == kMaxRedirects) return request_failure(fmt::format("more than {} redirects", kMaxRedirects));
      auto next = resolve_location(*url, *location);
      if (!next) return request_failure(next.error());
      *url = std::move(*next);
      continue;
    }
    HttpResponse response;
    response.status = exchange->status;
    response.content_type = to_utf8(header(handle, WINHTTP_QUERY_CONTENT_TYPE).value_or(L""));
    response.body = read_body(handle, deadline, request.body_limit);
    return response;
  }
}

}  // namespace nerolan::win32
