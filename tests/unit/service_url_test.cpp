/*
 * Checks where the service address comes from and which texts are accepted as one. The first test
 * reads it from the built-in settings and from JSON given to parse_app_settings; the second calls
 * parse_service_url row by row over a table. An accepted address is a bare origin: scheme, host
 * and optional port, without a trailing slash. Both parsers return either a value or an error, so
 * success is asserted before the value is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/app_settings.h"

namespace nerolan {
namespace {

TEST(ServiceUrl, TheBuiltInConfigurationNamesAnHttpsService) {
  EXPECT_EQ(builtin_app_settings().service_url, "https://nerolan.example");
  // The trailing slash is dropped and port 8443 stays, so a path can be appended without doubling
  // the slash.
  auto settings = parse_app_settings(R"({"services":{"ipEchoHost":"e.test","baseUrl":"https://svc.test:8443/"}})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->service_url, "https://svc.test:8443");
  // The key is absent, then a number, then plain http to a host that is not loopback. Each one
  // fails the whole parse instead of leaving an empty address.
  for (const char* broken : {R"({"services":{"ipEchoHost":"e.test"}})", R"({"services":{"ipEchoHost":"e.test","baseUrl":7}})",
                             R"({"services":{"ipEchoHost":"e.test","baseUrl":"http://svc.test"}})"})
    EXPECT_FALSE(parse_app_settings(broken)) << broken;
}

TEST(ServiceUrl, OnlyAPlainOriginIsAccepted) {
  struct Case {
    const char* text;
    bool loopback_http;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://nerolan.example", false, "https://nerolan.example"},
      {"https://nerolan.example/", false, "https://nerolan.example"},
      {"https://api.nerolan-vpn.example:443", false, "https://api.nerolan-vpn.example:443"},
      {"https://[2001:db8::1]:8443", false, "https://[2001:db8::1]:8443"},
      {"http://127.0.0.1:40123", true, "http://127.0.0.1:40123"},
      {"http://[::1]:8080/", true, "http://[::1]:8080"},
      {"http://localhost:9", true, "http://localhost:9"},
      // Plain http only to loopback with a port, and only where allowed.
      {"http://127.0.0.1:40123", false, nullptr},
      {"http://127.0.0.1", true, nullptr},
      {"http://evil.example:80", true, nullptr},
      {"HTTPS://nerolan.example", false, nullptr},
      {"https://", false, nullptr},
      {"https://nerolan.example/api", false, nullptr},
      {"https://nerolan.example?x=1", false, nullptr},
      {"https://user@nerolan.example", false, nullptr},
      {"https://nerolan.example:0", false, nullptr},
      {"https://nerolan.example:65536", false, nullptr},
      {"https://nerolan.example:", false, nullptr},
      // Anything that could end the policy's source list or add a directive.
      {"https://nerolan.example; script-src *", false, nullptr},
      {"https://nerolan.example 'unsafe-eval'", false, nullptr},
      {"https://nerolan.example,x", false, nullptr},
      {"https://[::1;]", false, nullptr},
      {"https://-bad.example", false, nullptr},
      {"ftp://nerolan.example", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_service_url(c.text, c.loopback_http);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed);
    } else {
      // ASSERT leaves the test here, because dereferencing a failed result below would not be
      // valid; the rows after it then do not run.
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, c.expected);
    }
  }
}

}  // namespace
}  // namespace nerolan
