#include "shell/gtk/gtk_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
  if (hand_over_to_running_copy(*data_dir)) return 0;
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
// it to activate (show its window) and ends. Without a session bus every copy runs alone.
bool GtkShell::hand_over_to_running_copy(const std::string& data_dir) {
  const GText digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1));
  const std::string id = fmt::format("{}.i{}", kIdentifier, std::string_view(digest.get()).substr(0, 16));
  application_.reset(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GApplication* application = application_.get();
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkShell*>(self)->bring_to_front();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    std::fprintf(stderr, "running without the one-copy check: %s\n", take_error(error).c_str());
    return false;
  }
  if (!g_application_get_is_remote(application)) return false;
  g_application_activate(application);
  if (GDBusConnection* bus = g_application_get_dbus_connection(application))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  std::fprintf(stderr, "Nerolan is already running: its window was brought to the front\n");
  return true;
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

struct Delivery {
  GtkShell* shell;
  std::string script;
};

}  // namespace

void GtkShell::post_event(const Value& event) {
  // ASCII only, so the text is a valid script literal whatever the event holds.
  const std::string json = event.dump(-1, ' ', true, Json::error_handler_t::replace);
  auto* delivery = new Delivery{this, fmt::format("window.__nerolanEvent && window.__nerolanEvent({});", json)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        const std::unique_ptr<Delivery> it(static_cast<Delivery*>(data));
        if (it->shell->view_) it->shell->view_->run_script(it->script);
        return G_SOURCE_REMOVE;
      },
      delivery);
}

void GtkShell::send_to_channel(std::int64_t channel, const Value& message) {
  const Value envelope{{"channel", channel}, {"message", message}};
  // ASCII only, so the text is a valid script literal whatever the message holds.
  const std::string json = envelope.dump(-1, ' ', true, Json::error_handler_t::replace);
  auto* delivery = new Delivery{this, fmt::format("window.__nerolanChannel && window.__nerolanChannel({});", json)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        const std::unique_ptr<Delivery> it(static_cast<Delivery*>(data));
        if (it->shell->view_) it->shell->view_->run_script(it->script);
        return G_SOURCE_REMOVE;
      },
      delivery);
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
