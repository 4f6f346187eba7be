// The release manifest and the order of versions.

#include <gtest/gtest.h>

#include "shell/updater/manifest.h"
#include "shell/updater/updater.h"
#include "shell/updater/version.h"

namespace nerolan::shell::updater {
namespace {

SemVer v(const char* text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(SemVer{});
}

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  // Each row is strictly below the next.
  const char* ascending[] = {"0.5.2",         "0.5.3-alpha",   "0.5.3-alpha.1", "0.5.3-alpha.beta", "0.5.3-beta",
                             "0.5.3-beta.2",  "0.5.3-beta.11", "0.5.3-rc.1",    "0.5.3",            "0.5.10",
                             "0.10.0",        "1.0.0-0",       "1.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_TRUE(is_newer(v(ascending[i + 1]), v(ascending[i])));
    EXPECT_FALSE(is_newer(v(ascending[i]), v(ascending[i + 1])));
  }
  // Equal precedence is no update: build metadata and a leading "v" do not count.
  for (const char* same : {"0.5.3", "v0.5.3", "0.5.3+build.7"}) {
    SCOPED_TRACE(same);
    EXPECT_FALSE(is_newer(v(same), v("0.5.3")));
    EXPECT_FALSE(is_newer(v("0.5.3"), v(same)));
  }
}

TEST(UpdateVersion, RefusesWhatIsNoSemanticVersion) {
  for (const char* text : {"", "0.5", "0.5.3.1", "05.3.0", "0.5.x", "0.5.3-", "0.5.3-01", "0.5.3-a..b", "0.5.3+",
                           " 0.5.3", "0.5.3 ", "vv0.5.3", "18446744073709551616.0.0", "-1.0.0"}) {
    SCOPED_TRACE(text);
    const auto version = parse_version(text);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), "invalid version \"" + std::string(text) + "\"");
  }
}

TEST(UpdateManifest, TargetsTryTheInstallKindFirst) {
  EXPECT_EQ(update_targets("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(update_targets("windows", "x86_64", std::nullopt), (std::vector<std::string>{"windows-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(running_targets(std::nullopt), (std::vector<std::string>{"linux-x86_64"}));
#endif
}

TEST(UpdateManifest, PicksThePackageOfTheFirstTargetPresent) {
  const std::string manifest = R"({
    "version": "0.6.0", "notes": "Faster connect", "pub_date": "2026-12-01T10:00:00Z", "extra": [1, 2],
    "platforms": {
      "windows-x86_64": {"url": "https://updates.example/plain.exe", "signature": "c2ln"},
      "windows-x86_64-msi": {"url": "https://updates.example/setup.msi", "signature": "bXNp"},
      "linux-x86_64": {"url": "https://updates.example/linux.bin", "signature": "bGlu"}
    }})";
  const auto msi = update_targets("windows", "x86_64", "msi");
  auto picked = parse_manifest(manifest, msi);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(picked->version, "0.6.0");
  EXPECT_EQ(picked->notes, "Faster connect");
  EXPECT_EQ(picked->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(picked->url, "https://updates.example/setup.msi");
  EXPECT_EQ(picked->signature, "bXNp");

  picked = parse_manifest(manifest, update_targets("windows", "x86_64", "nsis"));  // no -nsis entry
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->url, "https://updates.example/plain.exe");

  picked = parse_manifest(manifest, update_targets("linux", "x86_64", std::nullopt));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->url, "https://updates.example/linux.bin");
}

TEST(UpdateManifest, ReadsTheTopLevelFormAndNameInPlaceOfVersion) {
  const auto targets = update_targets("windows", "x86_64", std::nullopt);
  auto picked = parse_manifest(
      R"({"name": "v0.6.0-beta.1", "notes": 42, "url": "https://u.example/a.exe", "signature": "cw=="})", targets);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(picked->version, "v0.6.0-beta.1");
  EXPECT_EQ(picked->parsed_version.prerelease, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(picked->notes, std::nullopt);  // notes that are not text read as none
  EXPECT_EQ(picked->url, "https://u.example/a.exe");
}

TEST(UpdateManifest, FailsWithTheFaultNamed) {
  const auto targets = update_targets("windows", "x86_64", "nsis");
  const std::string entry = R"("url": "https://u.example/a.exe", "signature": "cw==")";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"not json", "the update manifest is not valid JSON"},
      {"[1]", "the update manifest is not a JSON object"},
      {"{" + entry + "}", "the update manifest has no \"version\""},
      {R"({"version": 6, )" + entry + "}", "the update manifest's \"version\" is not a non-empty text"},
      {R"({"version": "six", )" + entry + "}", "the update manifest's version is invalid: invalid version \"six\""},
      {R"({"version": "0.6.0", "platforms": {"linux-x86_64": {)" + entry + "}}}",
       "the update manifest has no package for windows-x86_64"},
      {R"({"version": "0.6.0", "platforms": []})", "the update manifest's \"platforms\" is not an object"},
      {R"({"version": "0.6.0", "platforms": {"windows-x86_64": {"url": "https://u.example/a.exe"}}})",
       "the update manifest has no \"signature\" for windows-x86_64"},
      {R"({"version": "0.6.0", "url": "http://u.example/a.exe", "signature": "cw=="})",
       "the update manifest's package address is not an https address"},
      {R"({"version": "0.6.0", "url": "file:///etc/passwd", "signature": "cw=="})",
       "the update manifest's package address is not an https address"},
      {R"({"version": "0.6.0", "signature": "cw=="})", "the update manifest has no \"url\""},
      {R"({"version": "0.6.0", "url": "https://user:secret@u.example/a.exe", "signature": "cw=="})",
       "the update manifest's package address carries credentials"},
      {R"({"version": "0.6.0", "url": "https://user@u.example/a.exe", "signature": "cw=="})",
       "the update manifest's package address carries credentials"},
      {R"({"version": "0.6.0", "url": "HTTPS://:pw@u.example", "signature": "cw=="})",
       "the update manifest's package address carries credentials"},
      {R"({"version": "0.6.0", "url": "https://evil.example\\@u.example/a.exe", "signature": "cw=="})",
       "the update manifest's package address carries credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = parse_manifest(c.json, targets);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(UpdateManifest, AnAtSignAfterTheHostIsNoCredential) {
  const auto targets = update_targets("linux", "x86_64", std::nullopt);
  for (const std::string url : {"https://u.example/a@b.exe", "https://u.example?at=a@b", "https://u.example#x@y"}) {
    SCOPED_TRACE(url);
    const auto got = parse_manifest(R"({"version": "0.6.0", "url": ")" + url + R"(", "signature": "cw=="})", targets);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->url, url);
  }
}

TEST(UpdatePackageKind, ComesFromThePathOfTheAddressAlone) {
  const struct {
    const char* url;
    PackageKind kind;
  } cases[] = {
      {"https://u.example/Nerolan_0.6.0_x64-setup.exe", PackageKind::Exe},
      {"https://u.example/Nerolan.EXE?token=a.msi", PackageKind::Exe},
      {"https://u.example/Nerolan_0.6.0_x64_en-US.msi#part", PackageKind::Msi},
      {"https://u.example/setup.exe.zip", PackageKind::Other},
      {"https://u.example/download?file=setup.exe", PackageKind::Other},
      {"https://u.example/exe", PackageKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(package_kind(c.url), c.kind) << c.url;
}

}  // namespace
}  // namespace nerolan::shell::updater
