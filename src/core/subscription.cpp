/*
 * Moves the subscription link in and out of the credential store and downloads what it points to.
 * Saving and fetching both apply the same prefix test first, so a link that fails it reaches
 * neither the store nor the network. Reading a stored link does not repeat that test.
 */
#include "core/subscription.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/http_text.h"

namespace nerolan {

bool passes_https_rule(std::string_view url) { return url.starts_with("https://"); }

Status write_subscription_credential(CredentialStore& store, std::string_view url) {
  if (!passes_https_rule(url)) return fail("Ссылка подписки должна начинаться с https://");
  if (auto written = store.write(kSubscriptionTarget, kSubscriptionUser, url); !written)
    return fail(fmt::format("Windows Credential Manager: не удалось сохранить подписку: {}", written.error()));
  return {};
}

Result<std::optional<std::string>> read_subscription_credential(CredentialStore& store) {
  auto blob = store.read(kSubscriptionTarget);
  // An empty stored value counts as no link, so callers need only test for presence.
  if (!blob || blob->empty()) return std::nullopt;
  // The stored bytes are checked before they pass as text; the message gives the position of the
  // first bad byte, not the content.
  if (const auto bad = first_invalid_utf8(*blob))
    return fail(fmt::format("Сохранённая ссылка подписки повреждена: invalid UTF-8 sequence at byte {}", *bad));
  return blob;
}

void delete_subscription_credential(CredentialStore& store) { store.remove(kSubscriptionTarget); }

Result<std::string> fetch_subscription(HttpClient& http, std::string_view url, std::chrono::milliseconds timeout) {
  if (!passes_https_rule(url)) return fail("Subscription URL must start with https://");
  auto response = http.get(HttpRequest{std::string(url), timeout, std::string(kUserAgent), kSubscriptionBodyLimit});
  if (!response) {
    if (response.error().stage == HttpStage::Client)
      return fail(fmt::format("HTTP client error: {}", response.error().description));
    return fail(fmt::format("Subscription request failed: {}", response.error().description));
  }
  // Tested before the body is looked at, so the page sent with a 404 is not returned as a
  // subscription.
  if (!is_success_status(response->status))
    return fail(fmt::format("Subscription server returned HTTP {}", response->status));
  if (!response->body) return fail(fmt::format("Failed to read subscription body: {}", response->body.error()));
  return body_text(http, response->content_type, *response->body);
}

}  // namespace nerolan
