// HTTPS through WinHTTP, a new session per request. Redirects are followed here rather
// than by WinHTTP, which would hand back a redirect to plain http as a final response
// instead of failing: each hop must be https and carry no user name or password, at most
// 10 in a row. The whole request
// shares one deadline; every blocking step gets what is left of it. A streamed GET shares
// that deadline up to its final head; then each read of its body may wait as long again,
// on a thread of its own, while the caller is ticked twice a second.

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// Whether the URL names a user name or a password. A redirect to such an address is refused,
// as the program never sends credentials that a server handed it.
bool has_credentials(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwUserNameLength = parts.dwPasswordLength = 1;
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  return parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0;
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

// The body of a streamed GET, read on a thread of its own so that the caller's ticks go on
// while a read waits. The state outlives whichever side leaves first: a stopped transfer
// does not wait for a read under way, which ends by itself (its wait is bounded).
struct Stream {
  Internet session;
  Exchange exchange;
  std::optional<std::uint64_t> expected;
  std::chrono::milliseconds read_timeout{0};

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t queued = 0;  // bytes in `pieces`
  bool complete = false;
  std::optional<std::string> failure;
  bool stopped = false;
};

constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;
constexpr auto kTick = std::chrono::milliseconds(500);

void read_stream(const std::shared_ptr<Stream>& stream) {
  HINTERNET request = stream->exchange.request.get();
  const int timeout = static_cast<int>(std::min<long long>(stream->read_timeout.count(), 0x7fffffff));
  std::optional<std::string> failure;
  std::uint64_t received = 0;
  if (!::WinHttpSetTimeouts(request, timeout, timeout, timeout, timeout)) failure = last_winhttp_error();
  std::string chunk(kReadChunk, '\0');
  while (!failure) {
    {
      std::unique_lock lock(stream->mutex);
      stream->changed.wait(lock, [&] { return stream->stopped || stream->queued < kMaxQueued; });
      if (stream->stopped) return;
    }
    // What has arrived, at once: a plain read would wait until its whole buffer is full.
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request, &available)) {
      failure = last_winhttp_error();
      break;
    }
    DWORD read = 0;
    if (available > 0 && !::WinHttpReadData(request, chunk.data(), std::min(available, kReadChunk), &read)) {
      failure = last_winhttp_error();
      break;
    }
    if (read == 0) {
      // Some WinHTTP versions end a body cut short by a closed connection as if it were whole.
      if (stream->expected && received < *stream->expected) failure = describe(ERROR_WINHTTP_CONNECTION_ERROR);
      break;
    }
    received += read;
    std::lock_guard lock(stream->mutex);
    stream->pieces.emplace_back(chunk.data(), read);
    stream->queued += read;
    stream->changed.notify_all();
  }
  std::lock_guard lock(stream->mutex);
  if (failure) stream->failure = std::move(failure);
  else stream->complete = true;
  stream->changed.notify_all();
}

// Follows redirects (https only, at most 10) until a final response head has arrived.
std::expected<Exchange, HttpError> final_exchange(HINTERNET session, const std::string& url_text,
                                                  Clock::time_point deadline) {
  auto url = to_wide(url_text);
  if (!url) return request_failure("the URL is not valid text");
  for (int redirects = 0;; ++redirects) {
    auto target = parse_https(*url);
    if (!target)
      return request_failure(redirects == 0 ? target.error() : "redirect refused: " + target.error());
    auto exchange = send(session, *target, deadline);
    if (!exchange) return request_failure(exchange.error());
    const auto location = is_redirect(exchange->status) ? header(exchange->request.get(), WINHTTP_QUERY_LOCATION)
                                                        : std::nullopt;
    if (!location) return std::move(*exchange);
    if (redirects == kMaxRedirects) return request_failure(fmt::format("more than {} redirects", kMaxRedirects));
    auto next = resolve_location(*url, *location);
    if (!next) return request_failure(next.error());
    if (has_credentials(*next)) return request_failure("redirect refused: the address carries a user name or password");
    *url = std::move(*next);
  }
}

}  // namespace

std::expected<HttpResponse, HttpError> HttpClientImpl::get(const HttpRequest& request) {
  auto session = open_session(request);
  if (!session) return std::unexpected(HttpError{HttpStage::Client, session.error()});
  const auto deadline = Clock::now() + request.timeout;
  auto exchange = final_exchange(session->get(), request.url, deadline);
  if (!exchange) return std::unexpected(exchange.error());
  HINTERNET handle = exchange->request.get();
  HttpResponse response;
  response.status = exchange->status;
  response.content_type = to_utf8(header(handle, WINHTTP_QUERY_CONTENT_TYPE).value_or(L""));
  response.body = read_body(handle, deadline, request.body_limit);
  return response;
}

std::expected<void, HttpError> HttpClientImpl::get_streamed(const HttpRequest& request, HttpStreamHandler& handler) {
  auto session = open_session(request);
  if (!session) return std::unexpected(HttpError{HttpStage::Client, session.error()});
  const auto deadline = Clock::now() + request.timeout;
  auto exchange = final_exchange(session->get(), request.url, deadline);
  if (!exchange) return std::unexpected(exchange.error());
  const auto stopped = [] { return std::unexpected(HttpError{HttpStage::Stopped, "stopped by the caller"}); };

  auto stream = std::make_shared<Stream>();
  stream->expected = content_length(exchange->request.get());
  // Each read may wait as long as the connection and the head together could.
  stream->read_timeout = std::max(request.timeout, std::chrono::milliseconds(1000));
  const int status = exchange->status;
  stream->session = std::move(*session);
  stream->exchange = std::move(*exchange);
  if (handler.on_head && !handler.on_head(status, stream->expected)) return stopped();

  std::thread reader;
  try {
    reader = std::thread([stream] { read_stream(stream); });
  } catch (const std::system_error& error) {
    return std::unexpected(HttpError{HttpStage::Client, fmt::format("cannot start the download: {}", error.what())});
  }
  reader.detach();
  const auto stop = [&] {
    std::lock_guard lock(stream->mutex);
    stream->stopped = true;
    stream->changed.notify_all();
    return stopped();
  };

  for (;;) {
    std::deque<std::string> pieces;
    bool complete = false;
    std::optional<std::string> failure;
    {
      std::unique_lock lock(stream->mutex);
      stream->changed.wait_for(lock, kTick, [&] { return !stream->pieces.empty() || stream->complete || stream->failure; });
      pieces.swap(stream->pieces);
      stream->queued = 0;
      complete = stream->complete;
      failure = stream->failure;
      stream->changed.notify_all();
    }
    for (const auto& piece : pieces)
      if (handler.on_body && !handler.on_body(piece)) return stop();
    if (failure) return std::unexpected(HttpError{HttpStage::Body, *failure});
    if (complete) return {};
    if (handler.on_tick && !handler.on_tick()) return stop();
  }
}

}  // namespace nerolan::win32
