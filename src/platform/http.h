#pragma once
// An HTTPS client. Every request builds its own connection state and drops it when done.

#include <chrono>
#include <cstddef>
#include <expected>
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
  // A body longer than this is not read further: the transfer stops once the next bytes
  // would pass it (or at once when the head announces a longer body), nothing past the
  // limit is ever held, and the response's body is the failure `body_too_large(limit)`.
  std::size_t body_limit = kDefaultBodyLimit;
};

// "the response body is larger than 16 MiB"; a limit that is no whole number of MiB is
// given in bytes ("the response body is larger than 1000 bytes").
inline std::string body_too_large(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("the response body is larger than {} MiB", limit / kMiB);
  return fmt::format("the response body is larger than {} bytes", limit);
}

// The final response: its head arrived. Redirects (at most 10, https only) are followed.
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
};

struct HttpError {
  HttpStage stage;
  std::string description;  // never holds the requested URL
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET with the system's proxy settings, certificates always verified, HTTP/2 where offered.
  virtual std::expected<HttpResponse, HttpError> get(const HttpRequest& request) = 0;
  // Decodes `bytes` from the encoding named by a charset label into UTF-8, each byte that
  // does not decode replaced by U+FFFD; nothing when the label names no known encoding.
  virtual std::optional<std::string> decode(std::string_view charset, std::string_view bytes) = 0;
};

}  // namespace nerolan
