/*
 * Builds Xray configurations from profiles and compares them with golden files, with single JSON
 * values and with what reaches the disk. FakePaths supplies the data folder and separator and
 * records writes in memory, so Windows paths can be tested on any platform. The profile functions
 * return fresh values that tests alter before passing them to build_xray_config, whose result
 * xray_config_text turns into text. The last fixture uses the POSIX paths and a temporary folder
 * to check the replacement of a real file and its permissions.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/xray_config.h"
#include "platform/posix/posix_platform.h"
#include "unit/fakes/temp_dir.h"

namespace nerolan {
namespace {

// A data folder fixed by the test, with the separator of the platform it stands for.
class FakePaths final : public Paths {
 public:
  FakePaths(std::string dir, char separator) : dir_(std::move(dir)), separator_(separator) {}

  // An empty folder stands for a platform that has none; the error text is then expected unchanged
  // from the calls under test.
  Result<std::string> app_data_dir() override {
    if (dir_.empty()) return fail("no data folder here");
    return dir_;
  }
  Result<std::string> resource_dir() override { return fail("unused"); }
  Result<std::string> program_path() override { return fail("unused"); }
  char separator() const override { return separator_; }
  // Keeps a copy of the bytes and reports success without touching the disk, so tests can check
  // the path, the content and the owner-only flag.
  Status write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only) override {
    writes.push_back({path, std::string(bytes), owner_only});
    return {};
  }
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string&) override { return fail("no logs here"); }

  struct Write {
    std::string path, bytes;
    bool owner_only;
  };
  std::vector<Write> writes;

 private:
  std::string dir_;
  char separator_;
};

const char* const kLinuxDir = "/home/anna/.local/share/com.nerolan.desktop";

using testing::read_file;

// Golden files are compared byte for byte, so indentation, key order and the end of the file count
// as well.
std::string golden(const char* name) {
  return read_file(std::filesystem::path(NEROLAN_TEST_DATA_DIR) / "runtime" / name);
}

// EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
// After a failure the empty text makes the caller's comparison fail too.
std::string config_text(Paths& paths, const XrayProfile& profile) {
  auto config = build_xray_config(paths, profile);
  EXPECT_TRUE(config) << config.error();
  return config ? xray_config_text(*config) : "";
}

// Also fills fields of other modes, such as publicKey and serviceName, to show what a TLS and
// WebSocket configuration does with them. The path mixes quotes, a backslash, control characters
// and UTF-8, and alpn holds an empty and a repeated entry.
XrayProfile tls_ws_profile() {
  return XrayProfile{
      .name = "Frankfurt",
      .address = "de.example.net",
      .port = 443,
      .id = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0",
      .network = "ws",
      .security = "tls",
      .serverName = "de.example.net",
      .publicKey = "unused-key",
      .shortId = "ab12",
      .fingerprint = "",
      .flow = "",
      .host = "cdn.example.net",
      .path = "/ws/\"q\"\\x\x01\x1f\b\f\n\r\t/\xC3\xBC",
      .serviceName = "unused",
      .alpn = {"h2", "", "h2"},
  };
}

// The counterpart for REALITY and gRPC: host and path are set although they belong to another
// transport, while shortId and serviceName are empty.
XrayProfile reality_grpc_profile() {
  return XrayProfile{
      .name = "NL",
      .address = "203.0.113.7",
      .port = 8443,
      .id = "id-2",
      .network = "grpc",
      .security = "reality",
      .serverName = "www.example.com",
      .publicKey = "Zm9vYmFy-pub",
      .shortId = "",
      .fingerprint = "safari",
      .flow = "xtls-rprx-vision",
      .host = "ignored.example",
      .path = "/ignored",
      .serviceName = "",
      .alpn = {"h2", "http/1.1"},
  };
}

// Every text blank or empty: the defaults apply and no transport or security settings appear.
XrayProfile blank_profile() {
  XrayProfile p;
  p.name = "blank";
  // Unicode white space must count as blank too; a test for ASCII blanks alone would take this for
  // a network name.
  p.network = "\t \xE3\x80\x80";  // ideographic space
  p.security = "   ";
  p.flow = "\xC2\xA0";  // no-break space
  p.alpn = {"h2"};
  return p;
}

TEST(RuntimeConfigGolden, TlsWithWebSocketOnWindowsPaths) {
  FakePaths paths("C:\\Users\\\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\\AppData\\Roaming\\com.nerolan.desktop", '\\');
  EXPECT_EQ(config_text(paths, tls_ws_profile()), golden("tls_ws_windows.json"));
}

TEST(RuntimeConfigGolden, RealityWithGrpc) {
  FakePaths paths(kLinuxDir, '/');
  EXPECT_EQ(config_text(paths, reality_grpc_profile()), golden("reality_grpc.json"));
}

TEST(RuntimeConfigGolden, BlankValuesGetDefaults) {
  FakePaths paths(kLinuxDir, '/');
  EXPECT_EQ(config_text(paths, blank_profile()), golden("defaults.json"));
}

TEST(RuntimeConfigText, EscapesOnlyQuotesBackslashesAndControls) {
  std::string all_controls;
  // The first character is NUL. Appending it as a char keeps it, where a C string would end there.
  for (char c = 0; c < 0x20; ++c) all_controls += c;
  const Json value = {{"k", all_controls + "\"\\/\x7f\xC3\xA9\xF0\x9F\x98\x80"}};
  EXPECT_EQ(xray_config_text(value),
            "{\n  \"k\": \""
            "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7f\xC3\xA9\xF0\x9F\x98\x80\"\n}");
}

// Returns a reference into the configuration, which must outlive it. Through a const Json,
// operator[] adds no missing keys, so reading can't change what is tested.
const Json& stream_of(const Json& config) { return config["outbounds"][0]["streamSettings"]; }

struct SelectionCase {
  const char* security;
  const char* network;
  std::vector<std::string> settings;  // the *Settings keys expected in the stream settings
  const char* written_security;
  const char* written_network;
};

// A name selects its settings whatever its ASCII case, yet is written back as given: "WS" yields
// wsSettings and stays "WS". Blank or empty names become "none" and "tcp", while unknown ones such
// as "xtls" are kept and select nothing.
TEST(RuntimeConfig, ChoosesSettingsIgnoringAsciiCaseAndWritesValuesAsGiven) {
  const SelectionCase cases[] = {
      {"tls", "tcp", {"tlsSettings"}, "tls", "tcp"},
      {"TLS", "WS", {"tlsSettings", "wsSettings"}, "TLS", "WS"},
      {"REALITY", "gRPC", {"grpcSettings", "realitySettings"}, "REALITY", "gRPC"},
      {" tls", "ws ", {}, " tls", "ws "},  // surrounding white space is kept and selects nothing
      {"   ", "", {}, "none", "tcp"},
      {"none", "tcp", {}, "none", "tcp"},
      {"xtls", "h2", {}, "xtls", "h2"},
  };
  FakePaths paths(kLinuxDir, '/');
  for (const auto& c : cases) {
    XrayProfile profile = tls_ws_profile();
    profile.security = c.security;
    profile.network = c.network;
    auto config = build_xray_config(paths, profile);
    ASSERT_TRUE(config) << config.error();
    const Json& stream = stream_of(*config);
    std::vector<std::string> settings;
    // Collects the keys in iteration order, so the expected lists must follow that order too.
    // "security" and "network" don't end in "Settings" and are left out.
    for (const auto& [key, value] : stream.items())
      if (key.ends_with("Settings")) settings.push_back(key);
    EXPECT_EQ(settings, c.settings) << c.security << "/" << c.network;
    EXPECT_EQ(stream["security"], c.written_security);
    EXPECT_EQ(stream["network"], c.written_network);
  }
}

// For the fingerprint and the path only an empty text brings the default: a single blank is kept,
// whereas "" gives "chrome" and "/". An empty host is still written as a header, and an empty alpn
// list stays an array.
TEST(RuntimeConfig, AppliesDefaultsOnlyWhereTheTableSays) {
  FakePaths paths(kLinuxDir, '/');
  XrayProfile profile = tls_ws_profile();
  profile.fingerprint = " ";
  profile.path = " ";
  profile.host = "";
  profile.flow = " xtls-rprx-vision ";
  profile.alpn = {};
  auto config = build_xray_config(paths, profile);
  ASSERT_TRUE(config) << config.error();
  const Json& stream = stream_of(*config);
  EXPECT_EQ(stream["tlsSettings"]["fingerprint"], " ");
  EXPECT_EQ(stream["tlsSettings"]["alpn"], Json::array());
  EXPECT_EQ(stream["wsSettings"]["path"], " ");
  EXPECT_EQ(stream["wsSettings"]["headers"], (Json{{"Host", ""}}));
  EXPECT_EQ((*config)["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"], " xtls-rprx-vision ");

  profile.path = "";
  profile.security = "reality";
  profile.fingerprint = "";
  config = build_xray_config(paths, profile);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(stream_of(*config)["wsSettings"]["path"], "/");
  EXPECT_EQ(stream_of(*config)["realitySettings"]["fingerprint"], "chrome");
}

TEST(RuntimeConfig, LogPathsReplaceInvalidBytes) {
  // The literal is split because the d of "dir" is a hex digit and would be read as part of \xFF.
  // The byte FF is invalid in UTF-8 and becomes U+FFFD, written EF BF BD. The folder's trailing
  // slash isn't doubled when the file name is added.
  FakePaths paths("/data/\xFF" "dir/", '/');
  auto config = build_xray_config(paths, blank_profile());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ((*config)["log"]["access"], "/data/\xEF\xBF\xBD" "dir/xray-access.log");
  EXPECT_EQ((*config)["log"]["error"], "/data/\xEF\xBF\xBD" "dir/xray-error.log");
}

TEST(RuntimeConfig, MissingDataFolderBuildsAndWritesNothing) {
  FakePaths paths("", '/');
  auto config = build_xray_config(paths, tls_ws_profile());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "no data folder here");
  auto written = write_runtime_config(paths, tls_ws_profile());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "no data folder here");
  EXPECT_TRUE(paths.writes.empty());
}

// The path is joined with the platform's separator, and the bytes written equal the text built
// directly from the same profile.
TEST(RuntimeConfig, WritesOwnerOnlyThroughTheAtomicWriter) {
  FakePaths paths("C:\\Data", '\\');
  auto written = write_runtime_config(paths, reality_grpc_profile());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, "C:\\Data\\runtime.json");
  ASSERT_EQ(paths.writes.size(), 1u);
  EXPECT_EQ(paths.writes[0].path, *written);
  EXPECT_TRUE(paths.writes[0].owner_only);
  EXPECT_EQ(paths.writes[0].bytes, config_text(paths, reality_grpc_profile()));
}

// The real file system: NEROLAN_DATA_DIR points the data folder at a temporary one.
class RuntimeConfigFile : public ::testing::Test {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  testing::TempDir temp_;
  // Members are initialised in order of declaration, and both this one and dir_ read temp_, so
  // temp_ has to stay first. Destruction runs the other way round, so the folder outlasts the
  // variable that points at it.
  testing::ScopedEnv data_dir_{"NEROLAN_DATA_DIR", temp_.str()};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(RuntimeConfigFile, ReplacesTheFileOwnerOnlyLeavingNoTemporaryFile) {
  const auto target = dir_ / "runtime.json";
  {
    // The inner block closes the stream, so the old content is on disk before the replacement. The
    // file then gets mode 0644, which the new one must not inherit.
    std::ofstream old(target);
    old << "old content that is longer than nothing";
  }
  ::chmod(target.c_str(), 0644);

  posix::PathsImpl paths;
  auto written = write_runtime_config(paths, reality_grpc_profile());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, target.string());

  // The log paths in the text contain the data folder, so the expected text needs a fake with the
  // same one.
  FakePaths same_folder(dir_.string(), '/');
  EXPECT_EQ(read_file(target), config_text(same_folder, reality_grpc_profile()));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // A leftover temporary file would show up as a second name.
  EXPECT_EQ(entries(), std::vector<std::string>{"runtime.json"});
}

}  // namespace
}  // namespace nerolan
