// The HTTPS client and the subscription download against a loopback server.

#include <gtest/gtest.h>

#include <memory>

#include "base/text.h"
#include "core/probes.h"
#include "core/subscription.h"
#include "loopback_https.h"
#include "platform/posix/posix_platform.h"

namespace nerolan {
namespace {

using testing::LoopbackHttps;
using testing::NoProxyEnv;

// U+FFFD in UTF-8, the replacement character that decoding leaves where the input bytes cannot be
// read.
const std::string R = "\xEF\xBF\xBD";
// Every link carries a token; no answer may ever repeat it.
constexpr std::string_view kToken = "?token=s3cret-t0ken";

// One server is shared by the whole suite, while each test gets its own client. The order matters:
// server_ must exist before a fixture object is built, because http_ asks it for ca_file() in its
// initializer, and no_proxy_ stands before http_ so that it is constructed first and destroyed
// last.
class HttpsDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<LoopbackHttps>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static std::string link(const std::string& path) { return server_->url(path) + std::string(kToken); }

  static std::unique_ptr<LoopbackHttps> server_;
  NoProxyEnv no_proxy_;
  posix::HttpClientImpl http_{server_->ca_file()};
};

std::unique_ptr<LoopbackHttps> HttpsDownload::server_;

struct DownloadCase {
  std::string path;
  Result<std::string> expected;  // an error is compared as a prefix
};

TEST_F(HttpsDownload, AnswersBodyOrTheStageText) {
  // The two chain rows mark the edge of what is followed: /chain/10 still reaches its end,
  // /chain/11 is a failed request. Failures before the body arrives say "Subscription request
  // failed", an HTTP status has a text of its own, and a connection cut later says "Failed to read
  // subscription body".
  const DownloadCase cases[] = {
      {"/ok", "vless://one\nvless://two\n"},
      {"/empty", ""},
      {"/cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"},  // Привет, мир
      {"/invalid-utf8", "ok" + R + R + "("},
      {"/unknown-charset", "caf\xC3\xA9"},
      {"/chain/10", "end of chain"},
      {"/missing", fail("Subscription server returned HTTP 404")},
      {"/unavailable", fail("Subscription server returned HTTP 503")},
      {"/chain/11", fail("Subscription request failed: ")},
      {"/to-http", fail("Subscription request failed: ")},
      // Followed, it would send "Authorization: Basic …" and answer it.
      {"/to-credentials", fail("Subscription request failed: redirect refused: the address carries a user name or password")},
      {"/cut-after-head", fail("Failed to read subscription body: ")},
      {"/cut-in-body", fail("Failed to read subscription body: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = fetch_subscription(http_, link(c.path));
    // Stops the test unless both results hold the same side, so that the dereference and the
    // error() calls on c.expected below are valid.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? *got : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_TRUE(got.error().starts_with(c.expected.error())) << got.error();
      // substr(7) drops "?token=" and leaves "s3cret-t0ken", so the secret is found even in a
      // message that shows it without its parameter name.
      EXPECT_EQ(got.error().find(kToken.substr(7)), std::string::npos) << got.error();
    }
  }
}

TEST_F(HttpsDownload, ABodyPastSixteenMiBIsRefusedWithoutWaitingForItsEnd) {
  const std::string too_large = "Failed to read subscription body: the response body is larger than 16 MiB";
  // An endless body: without the limit, this runs into the time-out with gigabytes held.
  for (const char* path : {"/endless", "/over-limit", "/announced-over-limit"}) {
    SCOPED_TRACE(path);
    // The five-minute time-out keeps a slow run from ending the request first, and the comparison
    // is exact, so the refusal has to come from the size limit.
    EXPECT_EQ(fetch_subscription(http_, link(path), std::chrono::minutes(5)), fail(too_large));
  }
  const auto whole = fetch_subscription(http_, link("/at-limit"));
  ASSERT_TRUE(whole) << whole.error();
  // A body of exactly the limit is still accepted; only one that is larger is refused.
  EXPECT_EQ(whole->size(), kSubscriptionBodyLimit);
  // No byte other than 'x' means that the body came through unaltered, not merely with the right
  // length.
  EXPECT_EQ(whole->find_first_not_of('x'), std::string::npos);
}

TEST_F(HttpsDownload, TheClientKeepsAtMostTheRequestsBodyLimit) {
  const std::string ok_body = "vless://one\nvless://two\n";
  struct LimitCase {
    std::string path;
    std::size_t limit;
    Result<std::string> body;
  };
  // The /ok body is two lines of 12 bytes, 24 in all: a limit of 24 passes and 23 fails. The
  // message gives whole mebibytes as MiB, so 3 * 1024 * 1024 reads "3 MiB" while 100'000 stays in
  // bytes. A limit of 0 still admits an empty body.
  const LimitCase cases[] = {
      {"/ok", ok_body.size(), ok_body},
      {"/ok", ok_body.size() - 1, fail(std::string("the response body is larger than 23 bytes"))},
      {"/endless", 100'000, fail(std::string("the response body is larger than 100000 bytes"))},
      {"/endless", 3 * 1024 * 1024, fail(std::string("the response body is larger than 3 MiB"))},
      {"/empty", 0, std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    const auto got = http_.get(HttpRequest{server_->url(c.path), std::chrono::minutes(5), "t", c.limit});
    // Going past the limit does not fail the request as a whole: the status is kept, and the error
    // sits in body, which is a result of its own.
    ASSERT_TRUE(got) << got.error().description;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, c.body);
  }
}

TEST_F(HttpsDownload, StalledBodyHitsTheWholeRequestTimeOut) {
  // The time-out runs on after the head has arrived, which is why the error comes from the body
  // stage and not from the request stage.
  const auto got = fetch_subscription(http_, link("/stall"), std::chrono::milliseconds(300));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Failed to read subscription body: ")) << got.error();
}

TEST_F(HttpsDownload, RefusesACertificateFromAnUntrustedAuthority) {
  // Same server, but a client that trusts a different authority, so the certificate check must
  // fail before any answer is read.
  posix::HttpClientImpl other_trust(server_->other_ca_file());
  const auto got = fetch_subscription(other_trust, link("/ok"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Subscription request failed: ")) << got.error();
  EXPECT_EQ(got.error().find("s3cret"), std::string::npos);
}

TEST_F(HttpsDownload, UnusableLinksFailBeforeTheHead) {
  const std::string token(kToken);
  // No host at all, a port where nothing listens, and a blank inside the path: three different
  // causes that must end in the same stage text, with the token left out.
  for (const std::string& link : {std::string("https://"), "https://127.0.0.1:1/" + token, "https://127.0.0.1/a b" + token}) {
    SCOPED_TRACE(link);
    const auto got = fetch_subscription(http_, link);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Subscription request failed: ")) << got.error();
    EXPECT_EQ(got.error().find("s3cret"), std::string::npos);
  }
}

TEST_F(HttpsDownload, ClientFetchesOnlyHttps) {
  // The plain server answers this path; the client must not even ask it.
  const auto got = http_.get(HttpRequest{server_->plain_url("/ok"), std::chrono::seconds(5), "t"});
  ASSERT_FALSE(got);
  // The stage tells callers where the request ended; a refused scheme counts as a failure of the
  // request, not of the body.
  EXPECT_EQ(got.error().stage, HttpStage::Request);
}

TEST_F(HttpsDownload, SendsTheUserAgent) {
  EXPECT_EQ(fetch_subscription(http_, link("/user-agent")), "Nerolan/0.5");
}

TEST_F(HttpsDownload, TakesTheProxyFromTheEnvironment) {
  // Nothing listens on port 1: a request that goes through the proxy fails, one that ignores it succeeds.
  testing::ScopedEnv proxy("https_proxy", "http://127.0.0.1:1");
  // http_ was built with the fixture, before the variable was set, so this passes only if the
  // client looks at the environment when it makes the request.
  const auto got = fetch_subscription(http_, link("/ok"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Subscription request failed: ")) << got.error();
}

TEST_F(HttpsDownload, PublicAddressIsTheTrimmedRootBody) {
  EXPECT_EQ(get_public_ip(http_, server_->host()), "203.0.113.7");
}

TEST(HttpDecode, DecodesNamedCharsetsWithReplacement) {
  posix::HttpClientImpl http;
  // The same three Cyrillic letters in two encodings: different input bytes here and in the KOI8-R
  // line, one UTF-8 result.
  EXPECT_EQ(http.decode("windows-1251", "\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(http.decode("KOI8-R", "\xF0\xD2\xC9"), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(http.decode("latin1", "\x80"), "\xE2\x82\xAC");  // the web reads latin1 as windows-1252
  // The literal is split because "\x98b" would be read as a single hex escape.
  EXPECT_EQ(http.decode("windows-1251", "a\x98" "b"), "a" + R + "b");  // 0x98 is unassigned
  EXPECT_EQ(http.decode("x-no-such-charset", "abc"), std::nullopt);
  EXPECT_EQ(http.decode("utf-8//IGNORE", "abc"), std::nullopt);  // no converter options slip in
  // UCS-4 holds values UTF-8 cannot: past U+10FFFF, and lone surrogates.
  for (const std::string_view beyond : {std::string_view("\x7F\xFF\xFF\xFF", 4), std::string_view("\x00\x00\xD8\x00", 4)}) {
    // The explicit length of 4 keeps the leading NUL bytes, which a plain C string would end at.
    // The first unit is a valid "a", so the test also shows that text before the bad value
    // survives.
    const auto text = http.decode("ucs-4", std::string("\x00\x00\x00" "a", 4) + std::string(beyond));
    ASSERT_TRUE(text);
    // Whatever stands in for the bad value, the result itself must be valid UTF-8.
    EXPECT_FALSE(first_invalid_utf8(*text)) << *text;
    EXPECT_TRUE(text->starts_with("a")) << *text;
  }
}

}  // namespace
}  // namespace nerolan
