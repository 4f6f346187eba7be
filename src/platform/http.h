#pragma once
// An HTTPS client. Every request builds its own connection state and drops it when done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace nerolan {

// The most bytes of a response body a request keeps unless it names a limit of its own.
inline constexpr std::size_t kDefaultBodyLimit = 16 * 1024 * 1024;

struct HttpRequest {
  std::string url;                    // parsed by the client; only https is ever fetched
  std::chrono::milliseconds timeout;  // the whole request, from connecting until the body is read
  std::string user_agent;
  // `get`: a body longer than this is not read further: the transfer stops once the next
  // bytes would pass it (or at once when the head announces a longer body), nothing past
  // the limit is ever held, and the response's body is the failure `body_too_large(limit)`.
  // A streamed GET holds nothing and ignores it: its handler decides how much to take.
  std::size_t body_limit = kDefaultBodyLimit;
};

// "the response body is larger than 16 MiB"; a limit that is no whole number of MiB is
// given in bytes ("the response body is larger than 1000 bytes").
inline std::string body_too_large(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("the response body is larger than {} MiB", limit / kMiB);
  return fmt::format("the response body is larger than {} bytes", limit);
}

// The final response: its head arrived. Redirects (at most 10, https only) are followed,
// except one to an address with a user name or password, which would be sent along: that
// request fails (HttpStage::Request) with "redirect refused: the address carries a user name
// or password".
struct HttpResponse {
  int status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  // Raw bytes, or the description of a failure while reading them (`body_too_large` for a
  // body past the request's limit).
  Result<std::string> body;
};

// Where a request failed before a final response head arrived.
enum class HttpStage {
  Client,   // the client could not be built
  Request,  // URL, connect, TLS, proxy, redirects, time-out: anything before the final head
  Body,     // the connection failed while the body was read (streamed GET only)
  Stopped,  // a callback of the streamed GET stopped it
};

struct HttpError {
  HttpStage stage;
  std::string description;  // never holds the requested URL
};

// What a streamed GET reports while it runs. Each callback answers false to stop the
// transfer, which then ends with HttpStage::Stopped.
struct HttpStreamHandler {
  // The final head arrived (redirects followed): its status and the announced length.
  std::function<bool(int status, std::optional<std::uint64_t> content_length)> on_head;
  // A piece of the body, in order.
  std::function<bool(std::string_view bytes)> on_body;
  // Called again and again while the transfer runs, at least about once a second also
  // while nothing arrives (the caller's own clock decides when a wait has lasted too long).
  std::function<bool()> on_tick;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET with the system's proxy settings, certificates always verified, HTTP/2 where offered.
  virtual std::expected<HttpResponse, HttpError> get(const HttpRequest& request) = 0;
  // Decodes `bytes` from the encoding named by a charset label into UTF-8, each byte that
  // does not decode replaced by U+FFFD; nothing when the label names no known encoding.
  virtual std::optional<std::string> decode(std::string_view charset, std::string_view bytes) = 0;
  // GET (https only, redirects likewise, at most 10) whose body is handed on in pieces as it
  // arrives. `request.timeout` bounds the connection and the wait for the head only; how long
  // the body may take is the handler's to decide through on_tick. Answers once the body is
  // complete. A client without streaming answers an HttpStage::Client error.
  virtual std::expected<void, HttpError> get_streamed(const HttpRequest& request, HttpStreamHandler& handler) {
    (void)request;
    (void)handler;
    return std::unexpected(HttpError{HttpStage::Client, "streamed downloads are not available on this system"});
  }
};

}  // namespace nerolan
