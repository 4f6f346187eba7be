#pragma once
// The subscription link: kept in the credential store, downloaded over HTTPS.
// The link is a secret: no error text and no log ever carries it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"
#include "platform/http.h"

namespace nerolan {

inline constexpr std::string_view kSubscriptionTarget = "Nerolan.Subscription.Url";
inline constexpr std::string_view kSubscriptionUser = "Nerolan";
inline constexpr std::chrono::milliseconds kSubscriptionTimeout{20'000};
// The largest subscription body read: a list of links, far below this. A longer body is
// not held: the download stops there and answers
// "Failed to read subscription body: the response body is larger than 16 MiB".
inline constexpr std::size_t kSubscriptionBodyLimit = 16 * 1024 * 1024;

// At least 8 bytes, the first 8 exactly "https://" (byte for byte, case-sensitive, untrimmed).
bool passes_https_rule(std::string_view url);

// Stores the link exactly as given; a refused save leaves the previous link in place.
Status write_subscription_credential(CredentialStore& store, std::string_view url);

// The stored link, or nothing when none is stored or the store cannot be read.
Result<std::optional<std::string>> read_subscription_credential(CredentialStore& store);

// Always succeeds, whether or not a link was stored.
void delete_subscription_credential(CredentialStore& store);

// The response body of the link as text, unchanged; at most kSubscriptionBodyLimit bytes.
Result<std::string> fetch_subscription(HttpClient& http, std::string_view url,
                                       std::chrono::milliseconds timeout = kSubscriptionTimeout);

}  // namespace nerolan
