// Signature checks of update packages against real minisign signatures.

#include <gtest/gtest.h>

#include "core/app_settings.h"
#include "minisign_keys.h"
#include "shell/updater/minisign.h"

namespace nerolan::shell::updater {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::SodiumLegacyKey;
using testing::TempDir;

std::string with_line(const std::string& signature_file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < signature_file.size()) {
    const std::size_t end = signature_file.find('\n', start);
    lines.push_back(signature_file.substr(start, end - start));
    start = end == std::string::npos ? signature_file.size() : end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    other_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  std::string package(const std::string& bytes) { return dir_.write("nerolan-setup.exe", bytes).string(); }

  Status verify(const std::string& file, const std::string& signature_text, const std::string& key_text) {
    auto key = parse_public_key(key_text);
    if (!key) return fail(key.error());
    auto signature = parse_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify_file(file, *signature, *key);
  }

  static MinisignKey* key_;
  static MinisignKey* other_;
  TempDir dir_;
};

MinisignKey* UpdateSignature::key_ = nullptr;
MinisignKey* UpdateSignature::other_ = nullptr;

TEST_F(UpdateSignature, AcceptsPrehashedAndLegacySignaturesOfTheSamePackage) {
  const std::string bytes = "MZ\x90\0 installer bytes " + std::string(200000, 'x');
  const std::string file = package(bytes);
  const std::string prehashed = key_->sign(file, "timestamp:1 file:nerolan-setup.exe");
  const std::string legacy = key_->sign(file, "legacy", true);
  ASSERT_NE(prehashed.find('\n'), std::string::npos);

  // The manifest carries the Base64 of the file; the key comes as configured or as the file.
  EXPECT_TRUE(verify(file, base64(prehashed), key_->public_base64()));
  EXPECT_TRUE(verify(file, prehashed, key_->public_file()));
  EXPECT_TRUE(verify(file, base64(legacy), key_->public_base64()));
  EXPECT_FALSE(parse_signature(base64(legacy))->prehashed);
  EXPECT_TRUE(parse_signature(base64(prehashed))->prehashed);

  const SodiumLegacyKey sodium;
  EXPECT_TRUE(verify(file, base64(sodium.sign(bytes, "made with libsodium")), base64(sodium.public_file())));
  auto in_memory = verify_message(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                                  *parse_signature(prehashed), *parse_public_key(key_->public_base64()));
  EXPECT_TRUE(in_memory) << in_memory.error();
}

TEST_F(UpdateSignature, RefusesEveryChangeOfPackageKeyOrComment) {
  const std::string bytes(4096, 'p');
  const std::string file = package(bytes);
  const std::string good = key_->sign(file, "timestamp:1 file:nerolan-setup.exe");
  const std::string good_legacy = key_->sign(file, "timestamp:1", true);
  const std::string by_other = other_->sign(file, "timestamp:1 file:nerolan-setup.exe");

  // Another key's signature carrying our key id: the id alone proves nothing.
  auto forged_raw = parse_signature(by_other);
  ASSERT_TRUE(forged_raw);
  const auto our_id = parse_public_key(key_->public_file())->key_id;
  std::string line = "ED" + std::string(our_id.begin(), our_id.end()) +
                     std::string(forged_raw->signature.begin(), forged_raw->signature.end());
  const std::string forged = with_line(by_other, 1, base64(line));

  std::string changed = bytes;
  changed[2000] ^= 0x01;
  const std::string changed_file = dir_.write("changed.exe", changed).string();

  struct Case {
    const char* name;
    std::string file, signature;
    std::string error_start;
  } cases[] = {
      {"one byte of the package changed", changed_file, good, "the update package does not match its signature"},
      {"one byte changed, legacy", changed_file, good_legacy, "the update package does not match its signature"},
      {"signed with another key", file, by_other, "the update was signed with another key (key id "},
      {"another key under our key id", file, forged, "the update package does not match its signature"},
      {"trusted comment changed", file, with_line(good, 2, "trusted comment: timestamp:2 file:nerolan-setup.exe"),
       "the update signature's trusted comment does not match its global signature"},
      {"legacy trusted comment changed", file, with_line(good_legacy, 2, "trusted comment: timestamp:9"),
       "the update signature's trusted comment does not match its global signature"},
      {"truncated file", file, good.substr(0, good.size() / 2), "the update signature is invalid: "},
      {"unknown algorithm", file, with_line(good, 1, base64("EX" + std::string(72, 'a'))),
       "the update signature is invalid: its algorithm is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(c.file, base64(c.signature), key_->public_base64());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
  }
}

TEST_F(UpdateSignature, NamesBothKeyIdsAsMinisignPrintsThem) {
  const std::string file = package("x");
  const auto result = verify(file, other_->sign(file, "t"), key_->public_file());
  ASSERT_FALSE(result);
  // minisign's public key file names the id in its comment line.
  const std::string comment = key_->public_file().substr(0, key_->public_file().find('\n'));
  const std::string expected = key_id_text(parse_public_key(key_->public_file())->key_id);
  EXPECT_NE(comment.find(expected), std::string::npos) << comment;
  EXPECT_NE(result.error().find("expected " + expected + ")"), std::string::npos) << result.error();
}

TEST(UpdateKeyId, IsPrintedAsMinisignPrintsIt) {
  // The bytes are the id's little-endian form; minisign drops leading zeros.
  const struct {
    KeyId id;
    const char* text;
  } cases[] = {
      {{0x50, 0xBC, 0x0F, 0xF9, 0xA2, 0x95, 0x2E, 0xA5}, "A52E95A2F90FBC50"},
      {{0x0C, 0xB0, 0xAC, 0x4D, 0xCE, 0xED, 0xAD, 0x08}, "8ADEDCE4DACB00C"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

TEST(UpdatePublicKey, RefusesWhatIsNoEd25519Key) {
  const char* cases[] = {"", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK",  // a comment line only
                         "untrusted comment: x\nRWQAAAA=\n"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto key = parse_public_key(text);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("the update public key is invalid: ")) << key.error();
  }
}

}  // namespace
}  // namespace nerolan::shell::updater

namespace nerolan::shell::updater {
namespace {

TEST(UpdateConfiguration, TheBuiltInEndpointAndKeyAreUsable) {
  const AppSettings& settings = builtin_app_settings();
  ASSERT_EQ(settings.update_endpoints.size(), 1u);
  EXPECT_EQ(settings.update_endpoints[0], settings.service_url + "/updates/latest.json");
  EXPECT_EQ(settings.update_endpoints[0].size(), 43u);
  EXPECT_EQ(settings.update_pubkey.size(), 152u);
  EXPECT_TRUE(parse_public_key(settings.update_pubkey));
  for (const char* broken : {R"({"services":{"ipEchoHost":"e","baseUrl":"https://a.test"},"plugins":{"updater":{}}})",
                             R"({"services":{"ipEchoHost":"e","baseUrl":"https://a.test"},
                                 "plugins":{"updater":{"endpoints":["http://a.test/u.json"],"pubkey":"k"}}})",
                             R"({"services":{"ipEchoHost":"e","baseUrl":"https://a.test"},
                                 "plugins":{"updater":{"endpoints":["https://a.test/u.json"]}}})"})
    EXPECT_FALSE(parse_app_settings(broken)) << broken;
}

}  // namespace
}  // namespace nerolan::shell::updater
