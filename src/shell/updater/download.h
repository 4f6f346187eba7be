#pragma once
// A bounded download over the platform's HTTP client: https only (redirects included, which the
// client enforces and this checks again for the first address), at most `max_bytes` of body
// (announced or received), and never a wait of more than `stall_limit` without a byte arriving,
// measured on the injected clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/http.h"

namespace nerolan::shell::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;         // 1 MiB
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;  // 512 MiB
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct DownloadSpec {
  std::string url;
  std::string what;  // how the failures name the thing: "the update manifest", "the update package"
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds stall_limit = kStallLimit;
  std::string user_agent;
};

struct DownloadCallbacks {
  std::function<void(std::optional<std::uint64_t> content_length)> started;  // the head arrived
  // A piece of the body; an error stops the download with that error.
  std::function<Status(std::string_view bytes)> body;
  const std::atomic<bool>* cancelled = nullptr;  // set: the download stops ("… was cancelled")
};

// True when `url` begins with "https://" (in any case) and has something after it.
bool is_https_address(std::string_view url);

// Failures (WHAT as given):
//   "WHAT must be fetched over https"
//   "WHAT could not be fetched: DETAIL"              (connect, TLS, an http redirect, …)
//   "WHAT could not be fetched: the server answered HTTP STATUS"
//   "WHAT is larger than N bytes"
//   "WHAT download stalled: nothing arrived for N seconds"
//   "WHAT download failed: DETAIL"                   (the connection broke in the body)
//   "WHAT download was cancelled"
//   or the error of callbacks.body.
Status download(HttpClient& http, Clock& clock, const DownloadSpec& spec, const DownloadCallbacks& callbacks);

}  // namespace nerolan::shell::updater
