/*
 * Runs one streamed https fetch under limits on size, silence and cancellation. The client calls
 * back for the head, the body pieces and ticks; a handler that returns false has first stored its
 * reason in `failure`, which then takes precedence over the client's own result.
 */
#include "shell/updater/download.h"

#include <fmt/format.h>

#include "base/text.h"

namespace nerolan::shell::updater {

bool is_https_address(std::string_view url) { return url.size() > 8 && ascii_iequals(url.substr(0, 8), "https://"); }

Status download(HttpClient& http, Clock& clock, const DownloadSpec& spec, const DownloadCallbacks& callbacks) {
  if (!is_https_address(spec.url))
    return fail(fmt::format("{} must be fetched over https", spec.what));

  std::optional<std::string> failure;  // why a callback stopped the transfer
  std::uint64_t received = 0;
  auto last_activity = clock.now();
  const auto stop = [&failure](std::string why) {
    failure = std::move(why);
    return false;
  };
  HttpStreamHandler handler;
  handler.on_head = [&](int status, std::optional<std::uint64_t> length) {
    last_activity = clock.now();
    if (status < 200 || status > 299)
      return stop(fmt::format("{} could not be fetched: the server answered HTTP {}", spec.what, status));
    // An announced excess stops the transfer before `started` runs. A missing length passes, which
    // leaves the limit to the count in on_body.
    if (length && *length > spec.max_bytes) return stop(fmt::format("{} is larger than {} bytes", spec.what, spec.max_bytes));
    if (callbacks.started) callbacks.started(length);
    return true;
  };
  handler.on_body = [&](std::string_view bytes) {
    last_activity = clock.now();
    received += bytes.size();
    // Tested before the piece is handed on, so callbacks.body never receives more than max_bytes
    // in total; exactly max_bytes is accepted.
    if (received > spec.max_bytes) return stop(fmt::format("{} is larger than {} bytes", spec.what, spec.max_bytes));
    if (callbacks.body) {
      if (auto taken = callbacks.body(bytes); !taken) return stop(taken.error());
    }
    return true;
  };
  handler.on_tick = [&] {
    if (callbacks.cancelled != nullptr && callbacks.cancelled->load()) return stop(fmt::format("{} download was cancelled", spec.what));
    // last_activity starts when download is entered, so silence before the head counts too.
    if (clock.now() - last_activity > spec.stall_limit)
      return stop(fmt::format("{} download stalled: nothing arrived for {} seconds", spec.what,
                              std::chrono::duration_cast<std::chrono::seconds>(spec.stall_limit).count()));
    return true;
  };

  const HttpRequest request{spec.url, std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout),
                            spec.user_agent};
  auto done = http.get_streamed(request, handler);
  if (failure) return fail(*failure);
  if (done) return {};
  switch (done.error().stage) {
    case HttpStage::Body:
      return fail(fmt::format("{} download failed: {}", spec.what, done.error().description));
    case HttpStage::Client:
    case HttpStage::Request:
    case HttpStage::Stopped:
      break;
  }
  return fail(fmt::format("{} could not be fetched: {}", spec.what, done.error().description));
}

}  // namespace nerolan::shell::updater
