// The stored subscription link and the text of each download failure.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/subscription.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/fake_network.h"
#include "unit/fakes/temp_dir.h"
#include "unit/fakes/temp_paths.h"

namespace nerolan {
namespace {

using testing::TempPaths;
using Loaded = Result<std::optional<std::string>>;

// Wraps the link in both layers, so one comparison tells a stored link from an empty store and
// from an error.
Loaded stored(std::string link) { return std::optional<std::string>(std::move(link)); }
// A success holding no link, which is different from a failed read.
const Loaded kNothing = std::optional<std::string>();

// Runs the subscription functions against the POSIX store on real files in a temporary data
// folder, so permissions and raw bytes can be checked on disk.
class SubscriptionStore : public ::testing::Test {
 protected:
  std::string secrets_file() const { return paths_.data_dir() + "/secrets/Nerolan.Subscription.Url"; }
  static mode_t mode_of(const std::string& path) {
    // Zeroed first, so a failed stat yields mode 0 and the caller's comparison fails as well.
    // ASSERT_EQ cannot be used here because it needs a function returning void.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions for owner, group and others.
    return info.st_mode & 0777;
  }

  TempPaths paths_;
  // Built from paths_, so it must stay declared after it.
  posix::CredentialStoreImpl store_{paths_};
};

TEST_F(SubscriptionStore, RoundTripKeepsTheLinkExactlyAndOwnerOnly) {
  const std::string link = "https://sub.example/path?t=1  ";  // trailing blanks stay
  ASSERT_TRUE(write_subscription_credential(store_, link));
  EXPECT_EQ(read_subscription_credential(store_), stored(link));
  EXPECT_EQ(mode_of(paths_.data_dir() + "/secrets"), 0700u);
  EXPECT_EQ(mode_of(secrets_file()), 0600u);

  ASSERT_TRUE(write_subscription_credential(store_, "https://"));  // the bare prefix passes the rule
  EXPECT_EQ(read_subscription_credential(store_), stored("https://"));
}

TEST_F(SubscriptionStore, NothingStoredAnswersNull) {
  EXPECT_EQ(read_subscription_credential(store_), kNothing);
  ASSERT_TRUE(write_subscription_credential(store_, "https://a/b"));
  delete_subscription_credential(store_);
  EXPECT_EQ(read_subscription_credential(store_), kNothing);
  delete_subscription_credential(store_);  // twice is fine
  EXPECT_EQ(read_subscription_credential(store_), kNothing);
}

TEST_F(SubscriptionStore, LinksFailingTheHttpsRuleAreRefusedByBoth) {
  testing::FakeHttp http;
  for (const std::string link : {"HTTPS://a/b", "http://a/b", " https://a/b", "https:/", "", "Https://a"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(write_subscription_credential(store_, link),
              Status(fail("Ссылка подписки должна начинаться с https://")));
    EXPECT_EQ(fetch_subscription(http, link), Result<std::string>(fail("Subscription URL must start with https://")));
  }
  // The link is checked before any traffic, so a refused one never reaches the network.
  EXPECT_TRUE(http.requests.empty());
  EXPECT_EQ(read_subscription_credential(store_), kNothing);
}

TEST_F(SubscriptionStore, OversizedLinkKeepsThePreviousOne) {
  ASSERT_TRUE(write_subscription_credential(store_, "https://old/"));
  // The prefix takes 8 bytes and the filler 2552, which gives exactly 2560, the largest size
  // accepted. Adding "b" makes 2561 and is refused.
  const std::string fits = "https://" + std::string(2560 - 8, 'a');
  ASSERT_TRUE(write_subscription_credential(store_, fits));
  const std::string too_long = fits + "b";
  const auto refused = write_subscription_credential(store_, too_long);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Windows Credential Manager: не удалось сохранить подписку: "))
      << refused.error();
  EXPECT_EQ(refused.error().find("aaaa"), std::string::npos);  // the link itself is never echoed
  EXPECT_EQ(read_subscription_credential(store_), stored(fits));
}

TEST_F(SubscriptionStore, DamagedBytesAnswerTheDamageTextWithThePosition) {
  ASSERT_TRUE(write_subscription_credential(store_, "https://a/"));
  // The prefix fills bytes 0 to 7, so the bad sequence starts at byte 8: 0xC3 opens a two-byte
  // character, but "(" is not a continuation byte.
  testing::write_file(secrets_file(), "https://\xC3(x");
  EXPECT_EQ(read_subscription_credential(store_),
            Loaded(fail("Сохранённая ссылка подписки повреждена: invalid UTF-8 sequence at byte 8")));
  testing::write_file(secrets_file(), "");  // an empty blob counts as nothing stored
  EXPECT_EQ(read_subscription_credential(store_), kNothing);
}

TEST_F(SubscriptionStore, StoreKeepsEntriesInsideItsPrivateFolder) {
  // mkdir creates one level only, so the data folder has to exist before the secrets folder is
  // made in it.
  ASSERT_TRUE(paths_.app_data_dir());
  ASSERT_EQ(::mkdir((paths_.data_dir() + "/secrets").c_str(), 0755), 0);  // left wide open by someone
  // Writing must tighten a folder that already exists; setting the mode only on creation would
  // leave it at 0755.
  ASSERT_TRUE(store_.write("Other.Target", "u", "blob"));
  EXPECT_EQ(mode_of(paths_.data_dir() + "/secrets"), 0700u);
  EXPECT_EQ(store_.read("Other.Target"), std::optional<std::string>("blob"));
  for (const char* target : {"../escape", ".hidden", "a/b", ""}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(store_.write(target, "u", "blob"));
    EXPECT_EQ(store_.read(target), std::nullopt);
  }
  // From inside secrets, "../escape" would land here in the data folder.
  EXPECT_FALSE(std::filesystem::exists(paths_.data_dir() + "/escape"));
}

TEST(SubscriptionDownload, EachStageHasItsText) {
  struct Case {
    std::expected<HttpResponse, HttpError> answer;
    Result<std::string> expected;
  };
  // 199 and 300 sit just outside the accepted range and 299 is its upper end. The 404 row also has
  // a failed body, which proves that the status is judged before the body is read.
  const Case cases[] = {
      {std::unexpected(HttpError{HttpStage::Client, "no handle"}), fail("HTTP client error: no handle")},
      {std::unexpected(HttpError{HttpStage::Request, "timed out"}), fail("Subscription request failed: timed out")},
      {HttpResponse{199, "", std::string("x")}, fail("Subscription server returned HTTP 199")},
      {HttpResponse{300, "", std::string("x")}, fail("Subscription server returned HTTP 300")},
      {HttpResponse{404, "", fail("cut")}, fail("Subscription server returned HTTP 404")},  // status first
      {HttpResponse{200, "", fail("cut")}, fail("Failed to read subscription body: cut")},
      {HttpResponse{299, "text/plain", std::string(" body \n")}, std::string(" body \n")},  // untrimmed
  };
  for (const auto& c : cases) {
    testing::FakeHttp http;
    http.answer = c.answer;
    EXPECT_EQ(fetch_subscription(http, "https://sub/x"), c.expected);
    // Exactly one request even when the answer is a failure: the download does not retry by
    // itself.
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, "https://sub/x");
    EXPECT_EQ(http.requests[0].timeout, std::chrono::seconds(20));
    EXPECT_EQ(http.requests[0].user_agent, "Nerolan/0.5");
  }
}

}  // namespace
}  // namespace nerolan
