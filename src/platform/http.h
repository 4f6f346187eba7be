#pragma once
// An HTTPS client. Every request builds its own connection state and drops it when done.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan {

struct HttpRequest {
  std::string url;                    // parsed by the client; only https is ever fetched
  std::chrono::milliseconds timeout;  // the whole request, from connecting until the body is read
  std::string user_agent;
};

// The final response: its head arrived. Redirects (at most 10, https only) are followed.
struct HttpResponse {
  int status = 0;
  std::string content_type;  // the Content-Type header, empty when absent
  Result<std::string> body;  // raw bytes, or the description of a failure while reading them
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
