// Every profile shape the interface can send goes through the configuration writer and then
// through the real Xray core's own check (`xray run -test -c FILE`): the shapes the program
// connects with must be accepted, and malformed ones must be refused by the core, so that a
// connect with them ends in the program's "interface did not appear" answer.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/xray_config.h"
#include "fakes/temp_paths.h"

namespace nerolan {
namespace {

struct CoreRun {
  // Stays -1 when no run took place, so a command that could not be started never counts as
  // accepted.
  int exit_code = -1;
  std::string output;
};

// Runs a shell command line built only from test-made paths; answers its exit code and output.
CoreRun run_command(const std::string& command) {
  CoreRun result;
  // popen captures standard output only; the redirection adds standard error, so messages are
  // found whichever stream the core prints them to.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  // pclose waits for the command to end, which is why the output is read to its end first. A
  // status that is not a normal exit becomes -1.
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep blanks and other shell characters literal. The text must not hold a single
// quote itself, since nothing here escapes one.
std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

class RealXrayConfig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xray_ = NEROLAN_REAL_XRAY;  // scripts/xray-path when the build was configured
    standin_ = NEROLAN_STANDIN_XRAY;
    // With the core missing the key is left empty, and SetUp reports the missing file before it
    // looks at the key.
    if (!xray_.empty() && std::filesystem::exists(xray_)) {
      // A well-formed REALITY public key, as `xray x25519` prints it.
      const CoreRun keys = run_command(shell_quoted(xray_) + " x25519");
      const std::string label = "Password (PublicKey): ";
      const auto at = keys.output.find(label);
      if (at != std::string::npos) {
        // Takes what lies between the label and the end of its line. The label is 22 characters
        // long, so with a 43-character key the line break sits at + 65, and 65 - 22 gives the
        // length 43.
        public_key_ = keys.output.substr(at + label.size(), keys.output.find('\n', at) - at - label.size());
      }
    }
  }

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(xray_)) << xray_ << " is missing: run scripts/install-deps";
    // An X25519 key is 32 bytes, which makes 43 characters of base64 without padding. This also
    // catches a changed label in the core's output, which would leave the key empty.
    ASSERT_EQ(public_key_.size(), 43u) << "no public key from `xray x25519`";
    ASSERT_TRUE(std::filesystem::exists(standin_)) << standin_ << " is missing";
  }

  // Writes runtime.json for the profile exactly as the connect does and lets the real core
  // check it; the stand-in of the fast tests must give the same verdict.
  CoreRun check(const char* label, const XrayProfile& profile) {
    testing::TempPaths paths;
    auto written = write_runtime_config(paths, profile);
    EXPECT_TRUE(written) << written.error();
    // The failure is already recorded above; the empty result has exit code -1 and no text, so the
    // caller's text checks fail too.
    if (!written) return {};
    const CoreRun real = run_command(shell_quoted(xray_) + " run -test -c " + shell_quoted(*written));
    const CoreRun standin = run_command(shell_quoted(standin_) + " run -test -c " + shell_quoted(*written));
    // Only accepted or refused is compared, so two different non-zero exit codes still agree.
    EXPECT_EQ(standin.exit_code == 0, real.exit_code == 0)
        << label << ": the stand-in and the real core disagree\nreal:\n" << real.output << "stand-in:\n" << standin.output;
    return real;
  }

  // The plainest profile; the other builders start from it and override what their security needs.
  static XrayProfile base() {
    XrayProfile p;
    p.name = "Test";
    p.address = "198.18.1.1";
    p.port = 443;
    p.id = "5a1f3e10-0000-4000-8000-000000000001";
    p.network = "tcp";
    p.security = "none";
    return p;
  }

  // Reads the key made by the suite setup, so it may be called only from a test body, not while
  // static objects are initialized.
  static XrayProfile reality(const std::string& network) {
    XrayProfile p = base();
    p.network = network;
    p.security = "reality";
    p.serverName = "www.example.com";
    p.publicKey = public_key_;
    p.shortId = "6ba85179e30d4fc2";
    return p;
  }

  static XrayProfile tls(const std::string& network) {
    XrayProfile p = base();
    p.network = network;
    p.security = "tls";
    p.serverName = "vpn.example.com";
    return p;
  }

  // Static because GoogleTest makes a new fixture object for each test, while the suite setup runs
  // once and has to leave its results for all of them.
  static inline std::string xray_;
  static inline std::string standin_;
  static inline std::string public_key_;
};

struct Shape {
  const char* label;
  XrayProfile profile;
};

TEST_F(RealXrayConfig, AcceptsEveryShapeTheInterfaceSends) {
  // Takes the profile by value, so a change made for one row never reaches another.
  auto with = [](XrayProfile p, auto change) {
    change(p);
    return p;
  };
  const std::vector<Shape> shapes = {
      {"tcp, none", base()},
      {"tcp, blank network and security", with(base(), [](XrayProfile& p) { p.network = " "; p.security = ""; })},
      {"tcp, tls, no alpn, no fingerprint", tls("tcp")},
      {"tcp, tls, alpn and fingerprint",
       with(tls("tcp"), [](XrayProfile& p) { p.alpn = {"h2", "http/1.1"}; p.fingerprint = "firefox"; })},
      {"tcp, tls, vision flow", with(tls("tcp"), [](XrayProfile& p) { p.flow = "xtls-rprx-vision"; })},
      {"tcp, tls, empty server name", with(tls("tcp"), [](XrayProfile& p) { p.serverName = ""; })},
      {"tcp, reality, vision flow",
       with(reality("tcp"), [](XrayProfile& p) { p.flow = "xtls-rprx-vision"; p.fingerprint = "safari"; })},
      {"tcp, reality, no short id, alpn ignored",
       with(reality("tcp"), [](XrayProfile& p) { p.shortId = ""; p.alpn = {"h2"}; })},
      {"ws, none, default path", with(base(), [](XrayProfile& p) { p.network = "ws"; })},
      {"ws, tls, host and path",
       with(tls("ws"), [](XrayProfile& p) { p.host = "cdn.example.com"; p.path = "/ws?ed=2048"; p.alpn = {"http/1.1"}; })},
      {"grpc, tls, service name", with(tls("grpc"), [](XrayProfile& p) { p.serviceName = "tunnel"; p.alpn = {"h2"}; })},
      {"grpc, tls, empty service name", tls("grpc")},
      {"grpc, reality", with(reality("grpc"), [](XrayProfile& p) { p.serviceName = "grpc"; p.fingerprint = "chrome"; })},
      {"IPv6 address", with(reality("tcp"), [](XrayProfile& p) { p.address = "2001:db8::7"; p.flow = "xtls-rprx-vision"; })},
      {"host name address", with(tls("ws"), [](XrayProfile& p) { p.address = "vpn.example.com"; p.port = 8443; })},
      {"highest port", with(base(), [](XrayProfile& p) { p.port = 65535; })},
      {"non-UUID user id", with(base(), [](XrayProfile& p) { p.id = "my-user"; })},
      {"TLS in capitals", with(tls("tcp"), [](XrayProfile& p) { p.security = "TLS"; })},
      {"fingerprint random", with(tls("tcp"), [](XrayProfile& p) { p.fingerprint = "random"; })},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one refused shape does not hide the verdicts
  // on the rest.
  for (const Shape& shape : shapes) {
    const CoreRun result = check(shape.label, shape.profile);
    EXPECT_EQ(result.exit_code, 0) << shape.label << ":\n" << result.output;
    EXPECT_NE(result.output.find("Configuration OK"), std::string::npos) << shape.label << ":\n" << result.output;
  }
}

struct RefusedShape {
  const char* label;
  XrayProfile profile;
  const char* reason;  // a part of the core's message
};

TEST_F(RealXrayConfig, RefusesMalformedShapes) {
  auto with = [](XrayProfile p, auto change) {
    change(p);
    return p;
  };
  // Each row spoils one field of a profile that is otherwise well formed, so the refusal can be
  // tied to that field. Xray turns a user id of up to 30 characters into a UUID, which makes 31
  // the first length that fails.
  const std::vector<RefusedShape> shapes = {
      {"REALITY key that is not a key", with(reality("tcp"), [](XrayProfile& p) { p.publicKey = "pk"; }),
       "invalid \"password\""},
      {"unknown transport", with(base(), [](XrayProfile& p) { p.network = "carrier-pigeon"; }), "unknown transport"},
      {"unknown security", with(base(), [](XrayProfile& p) { p.security = "rot13"; }), "Unknown security"},
      {"security with a leading blank", with(tls("tcp"), [](XrayProfile& p) { p.security = " tls"; }),
       "Unknown security"},
      {"removed transport", with(base(), [](XrayProfile& p) { p.network = "h2"; }), "HTTP transport"},
      {"user id too long for a name", with(base(), [](XrayProfile& p) { p.id = std::string(31, 'u'); }),
       "invalid UUID"},
      {"unknown fingerprint", with(tls("tcp"), [](XrayProfile& p) { p.fingerprint = "netscape"; }),
       "unknown \"fingerprint\""},
      {"REALITY short id that is not hex", with(reality("tcp"), [](XrayProfile& p) { p.shortId = "xyz"; }),
       "shortId"},
      {"unknown flow", with(base(), [](XrayProfile& p) { p.flow = "xtls-rprx-origin"; }), "flow"},
  };
  for (const RefusedShape& shape : shapes) {
    const CoreRun result = check(shape.label, shape.profile);
    // A non-zero code alone would also fit a core that never ran, with its -1; the two text checks
    // below rule that out.
    EXPECT_NE(result.exit_code, 0) << shape.label << ":\n" << result.output;
    EXPECT_NE(result.output.find("Failed to start"), std::string::npos) << shape.label << ":\n" << result.output;
    // Ties the refusal to the spoiled field; without it, a shape refused for some unrelated reason
    // would pass.
    EXPECT_NE(result.output.find(shape.reason), std::string::npos) << shape.label << ":\n" << result.output;
  }
}

}  // namespace
}  // namespace nerolan
