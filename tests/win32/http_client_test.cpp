/*
 * Runs the Windows HTTP client against local servers and checks where each failure is reported.
 * Plain listeners serve the cases that fail before a response head; the HTTPS servers, whose ports
 * come from the test environment, serve the rest, and those tests are skipped without them. A
 * whole GET answers a head with a separate result for its body, while a streamed GET hands both to
 * callbacks that can stop it. The last tests turn bytes of a named charset into UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/subscription.h"
#include "loopback.h"
#include "loopback_https.h"
#include "platform/win32/win32_platform.h"

namespace nerolan::win32 {
namespace {

using namespace std::chrono_literals;

HttpRequest request_for(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  return HttpRequest{url, timeout, "Nerolan/0.5"};
}

std::string loopback_url(const char* scheme, std::uint16_t port, const std::string& path = "/sub") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

// A request that must fail before a response head; answers the failure.
HttpError request_failure(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  auto response = HttpClientImpl().get(request_for(url, timeout));
  EXPECT_FALSE(response) << "status " << (response ? response->status : 0);
  // There is no error to read in a successful response, so after the failed expectation a
  // placeholder is returned instead of touching error().
  if (response) return {HttpStage::Client, ""};
  EXPECT_EQ(response.error().stage, HttpStage::Request) << response.error().description;
  EXPECT_FALSE(response.error().description.empty());
  // The failure text must not give away the address that was asked for.
  EXPECT_EQ(response.error().description.find("127.0.0.1"), std::string::npos) << response.error().description;
  return response.error();
}

TEST(Win32HttpClient, APlainHttpUrlIsRefusedWithoutConnecting) {
  testing::LoopbackSocket listener;
  listener.listen();
  request_failure(loopback_url("http", listener.port()));
  // The listener queues connections on its own, so one made during the request above would still
  // be found here; the 200 ms only allow for a late one.
  EXPECT_EQ(listener.accept_within(200), INVALID_SOCKET) << "nothing may reach a plain-http server";
}

TEST(Win32HttpClient, UrlsThatDoNotParseFailAsRequests) {
  // No address at all, a scheme without a host, plain words, and a port above 65535: each must
  // come back as an ordinary request failure.
  for (const std::string url : {"", "https://", "not a url", "https://127.0.0.1:99999/"}) request_failure(url);
}

TEST(Win32HttpClient, AClosedPortFailsAsARequest) {
  request_failure(loopback_url("https", testing::closed_loopback_port()));
}

TEST(Win32HttpClient, AServerSpeakingPlainHttpFailsTheTlsHandshake) {
  testing::LoopbackSocket listener;
  listener.listen();
  std::thread server([&listener] {
    // The wait has an end, so join below returns even if the client never connects.
    const SOCKET client = listener.accept_within(10000);
    if (client == INVALID_SOCKET) return;
    // Sent without reading what the client said first, so the client gets plain text where its TLS
    // handshake expects an answer.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
    ::shutdown(client, SD_SEND);
    ::Sleep(500);
    ::closesocket(client);
  });
  request_failure(loopback_url("https", listener.port()));
  // The thread uses the listener by reference and must end before the listener goes out of scope.
  server.join();
}

class Win32HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::trusted_https_port();
    untrusted_port_ = testing::untrusted_https_port();
    // A skip in SetUp also skips the test body, so no test runs with port 0.
    if (port_ == 0 || untrusted_port_ == 0) GTEST_SKIP() << "needs the loopback HTTPS servers of scripts/test-win32";
    testing::trust_test_ca();
  }

  std::expected<HttpResponse, HttpError> get(const std::string& path, std::chrono::milliseconds timeout = 10s) {
    return http_.get(request_for(url(path), timeout));
  }
  std::string url(const std::string& path) const { return loopback_url("https", port_, path); }

  HttpClientImpl http_;
  std::uint16_t port_ = 0;
  std::uint16_t untrusted_port_ = 0;  // a server whose certificate no trusted CA signed
};

TEST_F(Win32HttpsTest, AnswersStatusTypeAndBodyBytes) {
  struct Case {
    const char* path;
    int status;
    const char* content_type;
    std::string body;
  };
  // The bodies are expected raw: the windows-1251 and the broken UTF-8 bytes arrive undecoded, and
  // the content type keeps its quotes. A 404 counts as a response, not as an error.
  const Case cases[] = {
      {"/ok", 200, "text/plain; charset=utf-8", "vless://one\nvless://two\n"},
      {"/empty", 200, "text/plain", ""},
      {"/missing", 404, "text/plain", "not here"},
      {"/cp1251", 200, "text/plain; charset=\"windows-1251\"", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"},
      {"/invalid-utf8", 200, "text/plain", "ok\xff\xc3("},
  };
  for (const auto& c : cases) {
    auto response = get(c.path);
    ASSERT_TRUE(response) << c.path << ": " << response.error().description;
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->content_type, c.content_type) << c.path;
    // The body is a result of its own: a response can have a good head and a failed body.
    ASSERT_TRUE(response->body) << c.path << ": " << response->body.error();
    EXPECT_EQ(*response->body, c.body) << c.path;
  }
}

TEST_F(Win32HttpsTest, ACertificateOfAnUntrustedAuthorityIsRefused) {
  auto refused = http_.get(request_for(loopback_url("https", untrusted_port_, "/ok")));
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_EQ(refused.error().stage, HttpStage::Request);
  // A certificate failure (12175), or under Wine a failed secure channel (12157).
  const auto& text = refused.error().description;
  EXPECT_TRUE(text.find("12175") != std::string::npos || text.find("12157") != std::string::npos) << text;
}

TEST_F(Win32HttpsTest, SendsTheUserAgentOfTheRequest) {
  auto response = get("/user-agent");
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->body.value_or(""), "Nerolan/0.5");
}

TEST_F(Win32HttpsTest, FollowsUpToTenRedirectsAndNoMore) {
  auto followed = get("/chain/10");
  ASSERT_TRUE(followed) << followed.error().description;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body.value_or(""), "end of chain");

  // The eleventh redirect makes the whole request fail; the caller is not handed the redirect
  // response itself.
  auto refused = get("/chain/11");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpStage::Request);
}

TEST_F(Win32HttpsTest, ARedirectToPlainHttpFailsAsARequest) {
  auto refused = get("/to-http");
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_EQ(refused.error().stage, HttpStage::Request);
  EXPECT_EQ(refused.error().description.find("127.0.0.1"), std::string::npos) << refused.error().description;
}

TEST_F(Win32HttpsTest, ARedirectToAnAddressWithCredentialsIsRefused) {
  auto refused = get("/to-credentials");
  ASSERT_FALSE(refused) << "status " << refused->status << ": " << refused->body.value_or("");
  EXPECT_EQ(refused.error().stage, HttpStage::Request);
  // The text says why the redirect was refused without repeating the address or its credentials.
  EXPECT_EQ(refused.error().description, "redirect refused: the address carries a user name or password");
}

TEST_F(Win32HttpsTest, ABodyCutShortIsAReadFailureAfterTheHead) {
  for (const char* path : {"/cut-after-head", "/cut-in-body"}) {
    auto response = get(path);
    // The head had already arrived, so the request itself succeeds with status 200, and only the
    // body carries the failure.
    ASSERT_TRUE(response) << path << ": " << response.error().description;
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->body) << path;
  }
}

TEST_F(Win32HttpsTest, ABodyPastTheLimitIsRefusedWithoutWaitingForItsEnd) {
  struct Case {
    const char* path;
    std::size_t limit;
    Result<std::string> body;
  };
  const std::string ok_body = "vless://one\nvless://two\n";
  // The limit is inclusive: the /ok body is 24 bytes, so a limit of 24 passes and 23 is refused.
  // The message gives whole MiB as such and other limits in bytes.
  const Case cases[] = {
      {"/endless", kSubscriptionBodyLimit, fail(std::string("the response body is larger than 16 MiB"))},
      {"/over-limit", kSubscriptionBodyLimit, fail(std::string("the response body is larger than 16 MiB"))},
      {"/announced-over-limit", kSubscriptionBodyLimit, fail(std::string("the response body is larger than 16 MiB"))},
      {"/endless", 100'000, fail(std::string("the response body is larger than 100000 bytes"))},
      {"/ok", ok_body.size(), ok_body},
      {"/ok", ok_body.size() - 1, fail(std::string("the response body is larger than 23 bytes"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
    // The time-out is far off: only the limit can end an endless body in time.
    auto response = http_.get(HttpRequest{url(c.path), std::chrono::minutes(5), "Nerolan/0.5", c.limit});
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, 200);
    // Compares whole results, so a case matches either on the body or on the exact error text.
    EXPECT_EQ(response->body, c.body);
  }
  // A body of exactly kSubscriptionBodyLimit bytes must still pass, here with the limit that
  // request_for leaves at its default.
  auto whole = get("/at-limit", std::chrono::minutes(5));
  ASSERT_TRUE(whole) << whole.error().description;
  ASSERT_TRUE(whole->body) << whole->body.error();
  EXPECT_EQ(whole->body->size(), kSubscriptionBodyLimit);
}

TEST_F(Win32HttpsTest, TheSubscriptionDownloadStopsAtSixteenMiB) {
  // No limit is passed here: the download sets its own and puts its prefix before the client's
  // text.
  EXPECT_EQ(fetch_subscription(http_, url("/endless")),
            fail(std::string("Failed to read subscription body: the response body is larger than 16 MiB")));
}

TEST_F(Win32HttpsTest, AStalledBodyEndsAtTheWholeRequestTimeOut) {
  const auto started = std::chrono::steady_clock::now();
  auto response = get("/stall", 1500ms);
  ASSERT_TRUE(response) << response.error().description;
  ASSERT_FALSE(response->body);
  // 12002 is the Windows time-out code. It shows up in the body's error because the head came in
  // time.
  EXPECT_NE(response->body.error().find("12002"), std::string::npos) << response->body.error();
  // Well above the 1.5 s time-out to allow for a slow machine, yet low enough to show that the
  // stall itself was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A streamed GET, recorded: what its callbacks saw, and what the handler answers.
struct StreamRecord {
  std::vector<std::pair<int, std::optional<std::uint64_t>>> heads;
  std::string body;
  std::size_t pieces = 0;
  int ticks = 0;
  // The count is raised before it is compared, so it starts at 1 and never meets -1: by default no
  // tick stops the transfer. With 3, the ticks answer true, true, false.
  int stop_after_ticks = -1;  // answer false on this tick
  bool stop_at_head = false;
  bool stop_at_body = false;

  // The callbacks write into this record through `this`, so the record must stay in place until
  // get_streamed returns.
  std::expected<void, HttpError> run(HttpClient& http, const std::string& url) {
    HttpStreamHandler handler;
    handler.on_head = [this](int status, std::optional<std::uint64_t> length) {
      heads.emplace_back(status, length);
      return !stop_at_head;
    };
    handler.on_body = [this](std::string_view bytes) {
      body.append(bytes);
      ++pieces;
      return !stop_at_body;
    };
    handler.on_tick = [this] { return ++ticks != stop_after_ticks; };
    return http.get_streamed(request_for(url), handler);
  }
};

std::string counting_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two buffer
  // sizes, so a lost, doubled or swapped block would show up as a mismatch.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST_F(Win32HttpsTest, AStreamedGetHandsOnTheBodyInOrderAfterItsHead) {
  // No body, a single byte, and a little over 3 MiB, whose odd 17 bytes leave a short piece at the
  // end. Even the empty body must bring exactly one head.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 17}}) {
    StreamRecord record;
    auto done = record.run(http_, url("/bytes/" + std::to_string(size)));
    ASSERT_TRUE(done) << size << ": " << done.error().description;
    ASSERT_EQ(record.heads.size(), 1u);
    EXPECT_EQ(record.heads[0].first, 200);
    EXPECT_EQ(record.heads[0].second, std::optional<std::uint64_t>(size));
    // Compared inside EXPECT_TRUE so that a mismatch prints the sizes and not megabytes of bytes.
    EXPECT_TRUE(record.body == counting_bytes(size)) << size << " bytes, got " << record.body.size();
  }
  // Redirects are followed first; the head is the final one's.
  StreamRecord record;
  ASSERT_TRUE(record.run(http_, url("/chain/3")));
  // One head only, with the 12 bytes of "end of chain"; the three redirects before it are not
  // shown to the handler.
  EXPECT_EQ(record.heads, (std::vector<std::pair<int, std::optional<std::uint64_t>>>{{200, 12}}));
  EXPECT_EQ(record.body, "end of chain");
}

TEST_F(Win32HttpsTest, AStreamedGetFailsAtTheStageWhereItBroke) {
  struct Case {
    std::string url;
    HttpStage stage;
  };
  // A body that breaks off is an error of the whole call here, with the Body stage, whereas get()
  // reports it inside a successful response. Refused redirects, certificates and plain http fail
  // before any head.
  const Case cases[] = {
      {url("/cut-after-head"), HttpStage::Body},
      {url("/cut-in-body"), HttpStage::Body},
      {url("/to-http"), HttpStage::Request},
      {url("/to-credentials"), HttpStage::Request},
      {loopback_url("https", untrusted_port_, "/ok"), HttpStage::Request},
      {loopback_url("http", port_, "/ok"), HttpStage::Request},
  };
  for (const auto& c : cases) {
    StreamRecord record;
    auto done = record.run(http_, c.url);
    ASSERT_FALSE(done) << c.url;
    EXPECT_EQ(done.error().stage, c.stage) << c.url << ": " << done.error().description;
    EXPECT_EQ(done.error().description.find("127.0.0.1"), std::string::npos) << done.error().description;
  }
}

TEST_F(Win32HttpsTest, AStreamedGetStopsWhenAHandlerSaysSo) {
  // At the head (a 404 is still a head), at the first piece, and while nothing arrives: the
  // stalled server sends 5 of 100 bytes, then waits a minute, but the ticks go on meanwhile
  // and the third one ends the transfer without waiting for the server.
  StreamRecord at_head;
  at_head.stop_at_head = true;
  auto done = at_head.run(http_, url("/missing"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().stage, HttpStage::Stopped);
  // The 404 body "not here" is 8 bytes long. Its length is known from the head, though no piece of
  // it is handed on.
  EXPECT_EQ(at_head.heads, (std::vector<std::pair<int, std::optional<std::uint64_t>>>{{404, 8}}));
  EXPECT_EQ(at_head.pieces, 0u);

  StreamRecord at_body;
  at_body.stop_at_body = true;
  done = at_body.run(http_, url("/bytes/1000000"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().stage, HttpStage::Stopped);
  // Once a callback has answered false it must not be called again, however much of the million
  // bytes is still to come.
  EXPECT_EQ(at_body.pieces, 1u);

  StreamRecord stalled;
  stalled.stop_after_ticks = 3;
  done = stalled.run(http_, url("/stall"));
  ASSERT_FALSE(done);
  // Stopped sets this apart from a time-out, which the stalled server would otherwise lead to.
  EXPECT_EQ(done.error().stage, HttpStage::Stopped);
  EXPECT_EQ(stalled.ticks, 3);
  EXPECT_EQ(stalled.body, "start");
}

TEST(Win32HttpDecode, NamedCharsetsDecodeToUtf8) {
  HttpClientImpl http;
  struct Case {
    const char* charset;
    std::string bytes;
    std::string text;
  };
  // The UTF-16 cases give their lengths because they hold NUL bytes. In little-endian order 14 04
  // is U+0414, and in big-endian order 04 14 is the same letter. The three-byte case ends in half
  // a unit, which becomes one U+FFFD. Labels match in either letter case, and an empty input gives
  // an empty text, not a missing one.
  const Case cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"CP1251", "\xEC\xE8\xF0", "мир"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"iso-8859-1", "caf\xE9\x80", "café€"},  // the label means windows-1252
      {"ibm866", "\x8F\xE0\xA8", "При"},
      {"utf-16le", std::string("h\0\x14\x04", 4), "hД"},
      {"utf-16be", std::string("\0h\x04\x14", 4), "hД"},
      {"utf-16le", std::string("h\0x", 3), "h\xEF\xBF\xBD"},  // a lone last byte
      {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
      {"windows-1251", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http.decode(c.charset, c.bytes), c.text) << c.charset;
}

TEST(Win32HttpDecode, BytesOutsideTheEncodingBecomeReplacementCharacters) {
  // 0xAA is a byte windows-1253 leaves undefined.
  EXPECT_EQ(HttpClientImpl().decode("windows-1253", "a\xAAz"), "a\xEF\xBF\xBDz");
}

TEST(Win32HttpDecode, UnknownLabelsAnswerNothing) {
  HttpClientImpl http;
  // An empty label is not replaced by a guess, UTF-7 is refused although Windows has a code page
  // for it, and a suffix after a known name makes the whole label unknown.
  for (const char* charset : {"x-no-such-charset", "", "utf-7", "windows-1251//IGNORE"})
    EXPECT_EQ(http.decode(charset, "abc"), std::nullopt) << charset;
}

}  // namespace
}  // namespace nerolan::win32
