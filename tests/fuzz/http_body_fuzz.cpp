// A downloaded body (subscription, public address) with the Content-Type its server sent:
// the charset is taken from the header and the bytes are decoded by the platform's client.
// Input: the Content-Type value on the first line, the body after it.

#include "base/text.h"
#include "core/http_text.h"
#include "fuzz_support.h"
#include "platform/posix/posix_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  static posix::HttpClientImpl client;
  const auto [content_type, body] = fuzz::split_first_line(fuzz::as_text(data, size));
  (void)charset_of(content_type);
  const std::string text = body_text(client, content_type, body);
  fuzz::require(!first_invalid_utf8(text).has_value(), "a body always becomes valid UTF-8");
  return 0;
}
