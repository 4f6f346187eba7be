#include "shell/gtk/gtk_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/app_settings.h"
#include "platform/posix/posix_platform.h"
#include "shell/gtk/glib_error.h"
#include "shell/gtk/test_hook.h"
#include "shell/notification_text.h"
#include "shell/permissions.h"

namespace nerolan::shell::gtk {
namespace {

#ifdef NEROLAN_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

std::string special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir != nullptr ? dir : "";
}

void add_file_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const Json& item : filters) {
    if (!item.is_object() || !item.contains("extensions") || !item["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (item.contains("name") && item["name"].is_string())
      gtk_file_filter_set_name(filter, item["name"].get<std::string>().c_str());
    for (const Json& extension : item["extensions"])
      if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// How long a copy that holds the data folder has to answer a ping.
constexpr int kPingTimeoutMs = 5000;
// The exit code of a start that found a copy that does not answer.
constexpr int kSilentCopyExit = 3;

// The unique connection name that owns `name` on the bus, when one does.
std::optional<std::string> name_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

// "process N: " for the owner of a unique connection name, when the bus tells.
std::string owner_process(GDBusConnection* bus, const std::string& owner) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return "";
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return fmt::format("process {}: ", pid);
}

}  // namespace

GtkShell::GtkShell(Platform platform)
    : DesktopShell(platform, std::make_unique<posix::PackageInstallerImpl>()), failures_(platform.clock) {}

GtkShell::~GtkShell() = default;

std::expected<void, ThreadError> GtkShell::run_on_thread(std::string_view name, std::size_t stack_bytes,
                                                         const std::function<void()>& job) {
  struct Job {
    const std::function<void()>* run;
    std::string name;
    bool panicked = false;
  } work{&job, std::string(name)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread{};
  const bool started =
      pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      pthread_create(&thread, &attributes, [](void* data) -> void* {
        auto* self = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), self->name.substr(0, 15).c_str());
        try {
          (*self->run)();
        } catch (...) {
          self->panicked = true;
        }
        return nullptr;
      }, &work) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::unexpected(ThreadError::CannotStart);
  pthread_join(thread, nullptr);
  if (work.panicked) return std::unexpected(ThreadError::Panicked);
  return {};
}

Result<int> GtkShell::run_app(AppContext context) {
  context_ = std::move(context);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto data_dir = platform_.paths.app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  switch (hand_over_to_running_copy(*data_dir)) {
    case OtherCopy::None: break;
    case OtherCopy::HandedOver: return 0;
    case OtherCopy::Silent: return kSilentCopyExit;
  }
  service_url_ = test_service_url().value_or(builtin_app_settings().service_url);
  bridge_ = std::make_unique<Bridge>(commands_, *this, plugins_, scope_folders(), kDevelopmentBuild);
  start_updater();
  if (context_.default_window_icon) icon_ = pixbuf_from_png(context_.default_window_icon->png);

  window_ = std::make_unique<MainWindow>(context_.main_window, icon_.get(), [] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  // Closed by the window manager (Alt+F4): the page decides as for its own close button.
  window_->on_close_requested([this] {
    if (!view_) return false;
    view_->run_script(R"(window.__nerolanEvent && window.__nerolanEvent({"event":"close-requested"});)");
    return true;
  });
  // The tray host went while the window was hidden in it: the window comes back.
  tray_.on_host_changed([this](bool present) {
    if (!present && window_ && window_->exists() && !window_->is_visible()) bring_to_front();
  });
  WebViewHooks hooks{[this](const std::string& url) { (void)open_url(url); },
                     [this](WebKitWebView* view) { after_first_load(view, [this](int code) { exit(code); }); },
                     [this] { on_web_process_ended(); }};
  auto view = WebView::create(*data_dir + "/webview", context_, service_url_, *bridge_, kDevelopmentBuild,
                              std::move(hooks));
  if (!view) return fail(view.error());
  view_ = std::move(*view);
  window_->set_content(view_->widget());
  view_->load();
  window_->present();

  if (setup_) {
    if (auto ready = setup_(*this); !ready) return fail(ready.error());
  }
  gtk_main();
  return exit_code_;
}

// One copy per data folder and session bus: the first copy owns the name, a later one asks
// it to activate (show its window) and ends. The name comes from the folder's canonical path,
// so every spelling of one folder ("dir/", "dir//", a link to it, HOME with a trailing "/")
// is one copy. A copy that holds the name but does not answer (stopped, hung) is never run
// beside: this start says so and ends. Without a session bus every copy runs alone.
GtkShell::OtherCopy GtkShell::hand_over_to_running_copy(const std::string& data_dir) {
  std::error_code ec;
  const std::string folder = std::filesystem::canonical(data_dir, ec).string();
  const std::string& key = ec ? data_dir : folder;
  const GText digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1));
  const std::string id = fmt::format("{}.i{}", kIdentifier, std::string_view(digest.get()).substr(0, 16));

  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::fprintf(stderr, "running without the one-copy check: %s\n", take_error(error).c_str());
    return OtherCopy::None;
  }
  const auto silent = [&](const std::string& why) {
    std::fprintf(stderr,
                 "Nerolan is already running on the data folder %s, but that copy does not answer (%s): this "
                 "copy ends without starting; end the other one first\n",
                 key.c_str(), why.c_str());
    return OtherCopy::Silent;
  };
  // A copy that owns the name answers a ping from its connection's own thread, busy or not;
  // a stopped one does not, and registering against it would wait for it.
  if (const auto owner = name_owner(bus.get(), id)) {
    GError* ping_error = nullptr;
    GVariant* pong = g_dbus_connection_call_sync(bus.get(), owner->c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                                 nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 kPingTimeoutMs, nullptr, &ping_error);
    if (pong == nullptr) {
      const std::string why = take_error(ping_error);
      if (name_owner(bus.get(), id) == owner) return silent(owner_process(bus.get(), *owner) + why);
    } else {
      g_variant_unref(pong);
    }
  }

  application_.reset(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GApplication* application = application_.get();
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkShell*>(self)->bring_to_front();
                   }),
                   this);
  if (!g_application_register(application, nullptr, &error)) {
    const std::string why = take_error(error);
    // The bus is there, so the name is someone's: never run beside it on the same files.
    if (const auto owner = name_owner(bus.get(), id)) return silent(owner_process(bus.get(), *owner) + why);
    std::fprintf(stderr, "running without the one-copy check: %s\n", why.c_str());
    return OtherCopy::None;
  }
  if (!g_application_get_is_remote(application)) return OtherCopy::None;
  g_application_activate(application);
  if (GDBusConnection* connection = g_application_get_dbus_connection(application))
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  std::fprintf(stderr, "Nerolan is already running: its window was brought to the front\n");
  return OtherCopy::HandedOver;
}

void GtkShell::on_web_process_ended() {
  if (!failures_.give_up_after_failure()) {
    std::fprintf(stderr, "the page's process ended: reloading the page\n");
    if (view_) view_->reload();
    return;
  }
  const std::string text = fmt::format(
      "Окно Nerolan не может работать: процесс веб-страницы завершался {0} раза за минуту. Запустите Nerolan "
      "снова.\n\nNerolan's window cannot work: the web page's process ended {0} times within a minute. Start "
      "Nerolan again.",
      kWebViewFailureLimit);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  if (window_) window_->hide();
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Nerolan");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  exit(kWebViewFailedExit);
}

void GtkShell::bring_to_front() {
  if (!window_ || !window_->exists()) return;
  (void)window_->show();
  (void)window_->set_focus();
}

void GtkShell::start_updater() {
  auto dir = platform_.paths.app_data_dir();
  DesktopShell::start_updater({test_update_url(), test_update_pubkey(), std::nullopt, dir ? *dir + "/updates" : "",
                               [this] { end(0); }});
}

namespace {

// Channel messages are gathered for this long at most, so that a stream of them (a probing
// round's figures) costs the page one script a frame rather than one each.
constexpr guint kChannelGatherMs = 16;

// A script to run in the page on the main thread (idle callbacks run in the order queued).
struct PageScript {
  GtkShell* shell;
  std::string script;
};

gboolean run_page_script_later(gpointer data) {
  const std::unique_ptr<PageScript> delivery(static_cast<PageScript*>(data));
  delivery->shell->run_page_script(delivery->script);
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::run_page_script(const std::string& script) {
  if (view_) view_->run_script(script);
}

void GtkShell::post_event(const Value& event) {
  // ASCII only, so the text is a valid script literal whatever the event holds.
  const std::string json = event.dump(-1, ' ', true, Json::error_handler_t::replace);
  g_idle_add(run_page_script_later,
             new PageScript{this, fmt::format("window.__nerolanEvent && window.__nerolanEvent({});", json)});
}

// Queues one script with every message gathered so far. Idle callbacks run in the order
// queued, as the answers do (web_view.cpp), so the messages keep their order among themselves
// and come before any answer queued after them.
void GtkShell::flush_channels() {
  const std::string envelopes = channel_queue_.take(true);  // ASCII: a valid script literal
  if (envelopes.empty()) return;
  g_idle_add(run_page_script_later,
             new PageScript{this, fmt::format("(d => {{ if (d) for (const e of {}) d(e); }})(window.__nerolanChannel);",
                                                   envelopes)});
}

// The first message of a gathering arranges its delivery; an answer that comes first takes
// the messages along ahead of it (flush_channels, called by the bridge).
void GtkShell::send_to_channel(std::int64_t channel, const Value& message) {
  if (!channel_queue_.add(channel, message)) return;
  g_timeout_add(
      kChannelGatherMs,
      [](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->flush_channels();
        return G_SOURCE_REMOVE;
      },
      this);
}

ScopeFolders GtkShell::scope_folders() {
  ScopeFolders folders;
  folders.home = g_get_home_dir();
  if (auto dir = platform_.paths.app_data_dir()) folders.app_data = *dir;
  folders.desktop = special_dir(G_USER_DIRECTORY_DESKTOP);
  folders.download = special_dir(G_USER_DIRECTORY_DOWNLOAD);
  folders.documents = special_dir(G_USER_DIRECTORY_DOCUMENTS);
  return folders;
}

// ---------------------------------------------------------------- application handle

AppWindow* GtkShell::window(std::string_view label) {
  return label == kMainWindowLabel && window_ && window_->exists() ? this : nullptr;
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(1);
}

Status GtkShell::show() { return window_ ? window_->show() : fail("the window is gone"); }
Status GtkShell::set_focus() { return window_ ? window_->set_focus() : fail("the window is gone"); }

// ---------------------------------------------------------------- plug-in operations

void GtkShell::minimize() { if (window_) window_->minimize(); }
void GtkShell::maximize() { if (window_) window_->maximize(); }
void GtkShell::unmaximize() { if (window_) window_->unmaximize(); }
bool GtkShell::is_maximized() { return window_ && window_->is_maximized(); }
void GtkShell::start_dragging() { if (window_) window_->start_dragging(); }
// Hidden only where a tray host shows the icon that brings it back; elsewhere minimized.
void GtkShell::hide() {
  if (!window_) return;
  if (tray_.has_host()) {
    window_->hide();
    return;
  }
  std::fprintf(stderr, "no tray host: the window is minimized instead of hidden\n");
  window_->minimize();
}
void GtkShell::close() { if (window_) window_->close(); }

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return fail(fmt::format("cannot open {}: {}", url, take_error(error)));
  return {};
}

Status GtkShell::open_path(const std::string& path) {
  GError* error = nullptr;
  const GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return fail(fmt::format("cannot open {}: {}", path, take_error(error)));
  const bool opened = g_app_info_launch_default_for_uri(uri.get(), nullptr, &error);
  if (!opened) return fail(fmt::format("cannot open {}: {}", path, take_error(error)));
  return {};
}

void GtkShell::save_dialog(const std::string& title, const std::optional<std::string>& default_path, const Json& filters,
                           std::function<void(Result<std::optional<std::string>>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? "Сохранить" : title.c_str(), window_ ? window_->get() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Отмена",
                                                  GTK_RESPONSE_CANCEL, "_Сохранить", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (default_path && !default_path->empty()) {
    const std::filesystem::path given(*default_path);
    if (given.is_absolute()) gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  }
  add_file_filters(chooser, filters);
  using Done = std::function<void(Result<std::optional<std::string>>)>;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                     std::unique_ptr<Done> finish(static_cast<Done*>(data));
                     std::optional<std::string> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       const GText name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                       if (name) picked = name.get();
                     }
                     gtk_widget_destroy(GTK_WIDGET(self));
                     (*finish)(picked);
                   }),
                   new Done(std::move(done)));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail(fmt::format("notifications are not available: {}", take_error(error)));
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Nerolan", 0u, "", escape_notification_markup(title).c_str(),
                                       escape_notification_markup(body).c_str(), &actions, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace nerolan::shell::gtk
