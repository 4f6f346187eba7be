// The server profile that `xray_connect` receives, in either JSON form (the object with the
// 15 keys or the array of 15 values), through the connect's checks into the configuration.

#include "core/xray_config.h"
#include "core/xray_process.h"
#include "core/xray_profile.h"
#include "fuzz_support.h"

namespace {

// Feeds arbitrary bytes through the JSON parser, the profile reader and the profile checks, then
// demands that whatever passes all three builds into a configuration whose text is JSON again.
// Input refused at an earlier stage ends the run quietly, so only checked profiles reach the two
// requirements. The paths object gives fixed folder names and fails every file operation, so the
// configuration has to build without a written file or an opened log.
class FixedPaths final : public nerolan::Paths {
 public:
  nerolan::Result<std::string> app_data_dir() override { return std::string("/nonexistent/com.nerolan.desktop"); }
  nerolan::Result<std::string> resource_dir() override { return std::string("/nonexistent/resources"); }
  nerolan::Result<std::string> program_path() override { return std::string("/nonexistent/nerolan"); }
  char separator() const override { return '/'; }
  nerolan::Status write_file_atomic(const std::string&, std::string_view, bool) override {
    return nerolan::fail("no files in the fuzz run");
  }
  nerolan::Result<std::unique_ptr<nerolan::SharedLogFile>> open_shared_log(const std::string&) override {
    return nerolan::fail("no files in the fuzz run");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  // With exceptions switched off, malformed JSON comes back as a discarded value instead of
  // throwing out of the fuzz target.
  const Json value = Json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  auto profile = read_xray_profile(value);
  if (!profile) return 0;
  (void)is_reality_security(profile->security);
  if (!check_profile(*profile)) return 0;
  FixedPaths paths;
  auto config = build_xray_config(paths, *profile);
  fuzz::require(config.has_value(), "the configuration builds for every checked profile");
  const std::string text = xray_config_text(*config);
  fuzz::require(!Json::parse(text, nullptr, false).is_discarded(), "runtime.json reads back as JSON");
  return 0;
}
