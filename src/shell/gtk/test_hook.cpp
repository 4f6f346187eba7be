#include "shell/gtk/test_hook.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_settings.h"

namespace nerolan::shell::gtk {
namespace {

using Quit = std::function<void(int)>;

void finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Quit> quit(static_cast<Quit*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::printf("NEROLAN_TEST_ERROR %s\n", error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("NEROLAN_TEST_RESULT %s\n", json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
  const char* quit_after = std::getenv("NEROLAN_TEST_QUIT");
  if (quit_after != nullptr && std::string_view(quit_after) == "1") (*quit)(0);
}

// Ends the program once the file named by NEROLAN_TEST_QUIT_FILE exists.
void watch_quit_file(const Quit& quit) {
  const char* path = std::getenv("NEROLAN_TEST_QUIT_FILE");
  if (path == nullptr) return;
  struct Watch {
    std::string path;
    Quit quit;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
    auto* watch = static_cast<Watch*>(data);
    if (!g_file_test(watch->path.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
    watch->quit(0);
    return G_SOURCE_REMOVE;
  }, new Watch{path, quit}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace

std::optional<std::string> test_service_url() {
  const char* text = std::getenv("NEROLAN_TEST_SERVICE_URL");
  if (text == nullptr || *text == '\0') return std::nullopt;
  auto url = parse_service_url(text, true);
  if (!url) {
    std::fprintf(stderr, "NEROLAN_TEST_SERVICE_URL ignored: %s\n", url.error().c_str());
    return std::nullopt;
  }
  return *url;
}

void after_first_load(WebKitWebView* view, std::function<void(int)> quit) {
  watch_quit_file(quit);
  const char* script = std::getenv("NEROLAN_TEST_SCRIPT");
  if (script == nullptr) return;
  webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr, finished,
                                                 new Quit(std::move(quit)));
}

}  // namespace nerolan::shell::gtk
