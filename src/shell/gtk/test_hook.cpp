/*
 * Lets a test outside the process steer the loaded page through environment variables and follow
 * it on standard output. after_first_load() sets up three independent parts: a timer that waits
 * for a quit file, a message handler for steps, and a single script run. Each stays off unless its
 * variable is set. State for the later callbacks is allocated on the heap and passed along as user
 * data. The remaining functions hand test settings to the rest of the program.
 */
#include "shell/gtk/test_hook.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_settings.h"
#include "shell/test_switch.h"

namespace nerolan::shell::gtk {
namespace {

using Quit = std::function<void(int)>;

// Takes over the Quit object that after_first_load() allocated, so it is freed on either outcome.
// The exit code is 0 even after a script error; the printed line is what tells the two apart.
void finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Quit> quit(static_cast<Quit*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::printf("NEROLAN_TEST_ERROR %s\n", error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    // A result that has no JSON form gives a null pointer and is printed as null.
    std::printf("NEROLAN_TEST_RESULT %s\n", json != nullptr ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  // Output to a pipe is buffered, so flush it before quit can end the process.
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
  // Checks every 100 ms. The watch keeps copies of the path and of quit because it outlives this
  // call, and the last lambda frees it when the timer is removed.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
    auto* watch = static_cast<Watch*>(data);
    if (!g_file_test(watch->path.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
    watch->quit(0);
    return G_SOURCE_REMOVE;
  }, new Watch{path, quit}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

// One step waiting for its file. It holds its own references to the reply and the context, which
// poll_step() releases when the step ends.
struct PendingStep {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string done_file;
  int polls_left;
};

gboolean poll_step(gpointer data) {
  auto* step = static_cast<PendingStep*>(data);
  const bool done = g_file_test(step->done_file.c_str(), G_FILE_TEST_EXISTS);
  // The file is checked before the count, so one that shows up at the last poll still succeeds.
  if (!done && --step->polls_left > 0) return G_SOURCE_CONTINUE;
  if (done) {
    // Answering with null completes the page's request; the other branch makes it fail.
    JSCValue* answer = jsc_value_new_null(step->context);
    webkit_script_message_reply_return_value(step->reply, answer);
    g_object_unref(answer);
  } else {
    webkit_script_message_reply_return_error_message(step->reply, "the test did not acknowledge the step");
  }
  webkit_script_message_reply_unref(step->reply);
  g_object_unref(step->context);
  delete step;
  return G_SOURCE_REMOVE;
}

// The name becomes part of a file path, so separators and dots are refused: "shot-1" passes, "a/b"
// and "a.b" do not.
bool is_step_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Returns TRUE on each path to tell WebKit that the reply is taken care of, now or later. A
// message that is not a string becomes an empty name and is refused.
gboolean on_step(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto* dir = static_cast<const std::string*>(data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string name = text != nullptr ? text : "";
  g_free(text);
  if (!is_step_name(name)) {
    webkit_script_message_reply_return_error_message(reply, "a step name is letters, digits, - and _");
    return TRUE;
  }
  std::printf("NEROLAN_TEST_STEP %s\n", name.c_str());
  std::fflush(stdout);
  // The reply and the context must outlive this handler, hence the extra references. 1200 polls 50
  // ms apart make the 60 seconds. A ".done" file left from an earlier run would complete the step
  // at the first poll.
  g_timeout_add(50, poll_step,
                new PendingStep{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                *dir + "/" + name + ".done", 60 * 20});
  return TRUE;
}

void offer_steps(WebKitWebView* view) {
  const char* dir = std::getenv("NEROLAN_TEST_STEP_DIR");
  if (dir == nullptr) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // The name registered here must match the detail after "::" in the signal below, or the messages
  // never reach on_step().
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nerolanTestStep", nullptr);
  // The folder name lives as long as the program.
  g_signal_connect(content, "script-message-with-reply-received::nerolanTestStep", G_CALLBACK(on_step),
                   new std::string(dir));
}

}  // namespace

std::optional<std::string> test_service_url() {
  const auto text = test_switch("NEROLAN_TEST_SERVICE_URL");
  if (!text) return std::nullopt;
  auto url = parse_service_url(*text, true);
  if (!url) {
    std::fprintf(stderr, "NEROLAN_TEST_SERVICE_URL ignored: %s\n", url.error().c_str());
    return std::nullopt;
  }
  return *url;
}

std::string test_ca_file() { return test_switch("NEROLAN_TEST_CA_FILE").value_or(""); }

std::optional<std::string> test_update_url() { return test_switch("NEROLAN_TEST_UPDATE_URL"); }

std::optional<std::string> test_update_pubkey() { return test_switch("NEROLAN_TEST_UPDATE_PUBKEY"); }

void after_first_load(WebKitWebView* view, std::function<void(int)> quit) {
  // Must come before the move of quit below, since the watch copies it. The steps are offered
  // before the script starts, so the script can use them at once.
  watch_quit_file(quit);
  offer_steps(view);
  const char* script = std::getenv("NEROLAN_TEST_SCRIPT");
  if (script == nullptr) return;
  webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr, finished,
                                                 new Quit(std::move(quit)));
}

}  // namespace nerolan::shell::gtk
