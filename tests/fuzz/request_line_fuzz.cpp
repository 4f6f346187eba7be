// One request line as the web interface posts it to the bridge (and as `nerolan-cli --stdin`
// reads it): {"cmd": NAME, "args": {...}}. Commands answer with their arguments read the way
// the command bodies read them; plug-in operations reach a host that does nothing.

#include <optional>
#include <string>

#include "core/args.h"
#include "core/request.h"
#include "core/xray_profile.h"
#include "fuzz_support.h"
#include "shell/bridge.h"

namespace nerolan::shell {
namespace {

constexpr std::string_view kAppData = "/nonexistent/home/.local/share/com.nerolan.desktop";

class NoCredentials final : public CredentialStore {
 public:
  Status write(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::optional<std::string> read(std::string_view) override { return std::nullopt; }
  void remove(std::string_view) override {}
};

// Names the folders of a home that does not exist and writes nothing.
class NoFiles final : public Paths {
 public:
  Result<std::string> app_data_dir() override { return std::string(kAppData); }
  Result<std::string> resource_dir() override { return std::string("/nonexistent/resources"); }
  Result<std::string> program_path() override { return std::string("/nonexistent/nerolan"); }
  char separator() const override { return '/'; }
  Status write_file_atomic(const std::string&, std::string_view, bool) override { return {}; }
  Result<std::unique_ptr<SharedLogFile>> open_shared_log(const std::string&) override { return fail("no files here"); }
};

class QuietHost final : public PluginHost {
 public:
  void minimize() override {}
  void maximize() override {}
  void unmaximize() override {}
  bool is_maximized() override { return false; }
  void start_dragging() override {}
  void hide() override {}
  void close() override {}
  Result<std::string> app_data_dir() override { return std::string(kAppData); }
  Status open_url(const std::string&) override { return {}; }
  Status open_path(const std::string&) override { return {}; }
  void save_dialog(const std::string&, const std::optional<std::string>&, const Json&,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    done(std::optional<std::string>());
  }
  Status notify(const std::string&, const std::string&) override { return {}; }
  std::string service_url() override { return "https://service.example"; }
  CredentialStore& credentials() override { return credentials_; }
  Paths& paths() override { return paths_; }

 private:
  NoCredentials credentials_;
  NoFiles paths_;
};

// Reads the arguments the way the commands do and answers what was read.
bool answer_command(std::string_view name, Json args, Reply reply, Progress) {
  const Args reader(name, args);
  Value read = Value::object();
  if (auto text = reader.optional_text("address"); text && *text) read["address"] = **text;
  if (auto port = reader.optional_port("port"); port && *port) read["port"] = **port;
  if (auto enabled = reader.boolean("enabled")) read["enabled"] = *enabled;
  if (auto profile = reader.required("profile")) {
    auto record = read_xray_profile(**profile);
    read["profile"] = record ? Value(record->name) : Value(record.error());
  }
  read["args"] = args.dump(-1, ' ', false, Json::error_handler_t::replace);
  reply(read);
  return true;
}

}  // namespace
}  // namespace nerolan::shell

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerolan;
  using namespace nerolan::shell;
  static QuietHost host;
  static const ScopeFolders folders{"/nonexistent/home", std::string(kAppData),
                                    "/nonexistent/home/Desktop", "/nonexistent/home/Downloads",
                                    "/nonexistent/home/Documents", std::nullopt};
  Bridge bridge(answer_command, host,
                {Plugin::Process, Plugin::Updater, Plugin::Opener, Plugin::Notification, Plugin::FileSystem,
                 Plugin::Dialog, Plugin::Shell},
                folders, false);
  int answers = 0;
  bridge.handle(MessageSource{std::string(kAppOrigin) + "/", true}, fuzz::as_text(data, size),
                [&answers](Result<Value> result) {
                  ++answers;
                  // What the shell posts back to the page.
                  (void)answer_json(result).dump(-1, ' ', false, Json::error_handler_t::replace);
                });
  fuzz::require(answers == 1, "the bridge answers every request exactly once");

  // The same reader as nerolan-cli uses it: --stdin lines, and the one-shot arguments.
  const auto text = fuzz::as_text(data, size);
  const auto request = read_request(text);
  const JsonShape shape = json_shape(text);
  if (request) {
    fuzz::require(shape.valid && shape.depth <= kMaxRequestDepth, "only a valid request within the depth is read");
    (void)answer_text(Value(request->name), request->id);
  } else {
    (void)answer_text(fail(request.error().error), request.error().id);
  }
  if (auto args = read_arguments(text)) {
    fuzz::require(shape.valid && shape.depth < kMaxRequestDepth, "arguments that read sit within the depth");
  }
  return 0;
}
