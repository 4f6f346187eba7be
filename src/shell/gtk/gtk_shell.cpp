#include "shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/app_settings.h"
#include "shell/assets.h"
#include "shell/gtk/glib_error.h"
#include "shell/gtk/test_hook.h"
#include "shell/permissions.h"

namespace nerolan::shell::gtk {
namespace {

#ifdef NEROLAN_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

constexpr const char* kMessageHandler = "nerolan";
constexpr int kResizeBorder = 6;

// One pending answer to the page. It is freed on the main thread once delivered.
struct ReplyChannel {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string json;
};

gboolean deliver_reply(gpointer data) {
  auto* channel = static_cast<ReplyChannel*>(data);
  JSCValue* value = jsc_value_new_from_json(channel->context, channel->json.c_str());
  webkit_script_message_reply_return_value(channel->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(channel->reply);
  g_object_unref(channel->context);
  delete channel;
  return G_SOURCE_REMOVE;
}

// Answers once, from any thread: the answer is handed to the main thread.
Reply reply_to_page(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* channel = new ReplyChannel{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(context)), {}};
  return [channel](Result<Value> result) {
    channel->json = answer_json(result).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Always queued, so it runs on the main thread; after the loop has ended it never runs.
    g_idle_add(deliver_reply, channel);
  };
}

GdkPixbuf* pixbuf_from_png(const std::vector<unsigned char>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

std::string special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir != nullptr ? dir : "";
}

// Which window edge a point near the border grabs, if any.
std::optional<GdkWindowEdge> resize_edge(int x, int y, int width, int height) {
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return true;
    default:
      return false;
  }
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

GtkShell::GtkShell(Platform platform) : platform_(platform) {}

GtkShell::~GtkShell() {
  if (icon_ != nullptr) g_object_unref(icon_);
}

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
  service_url_ = test_service_url().value_or(builtin_app_settings().service_url);
  csp_ = content_security_policy(service_url_);
  bridge_ = std::make_unique<Bridge>(commands_, *this, plugins_, scope_folders(), kDevelopmentBuild);
  if (context_.default_window_icon) icon_ = pixbuf_from_png(context_.default_window_icon->png);

  create_window();
  if (auto made = create_web_view(); !made) return fail(made.error());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);

  if (setup_) {
    if (auto ready = setup_(*this); !ready) return fail(ready.error());
  }
  gtk_main();
  return exit_code_;
}

void GtkShell::create_window() {
  const WindowConfig& config = context_.main_window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icon_ != nullptr) gtk_window_set_icon(window_, icon_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
}

Status GtkShell::create_web_view() {
  auto data_dir = platform_.paths.app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  const std::string storage = *data_dir + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (storage + "-cache").c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::nerolan", G_CALLBACK(on_script_message), this);

  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  g_object_unref(web_context);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, kDevelopmentBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const std::string service = cors_allow_pattern(service_url_);
  const char* allowlist[] = {service.c_str(), nullptr};
  webkit_web_view_set_cors_allowlist(view_, allowlist);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
  if (!kDevelopmentBuild)
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);

  const WindowConfig& config = context_.main_window;
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string start = kDevelopmentBuild ? fmt::format("{}/", kDevServerOrigin)
                                              : fmt::format("{}/{}", kAppOrigin, config.url);
  webkit_web_view_load_uri(view_, start.c_str());
  return {};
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

// ---------------------------------------------------------------- web view callbacks

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<ServedAsset> asset =
      is_allowed_navigation(uri, false) ? serve_asset(self->context_.assets, webkit_uri_scheme_request_get_path(request))
                                        : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Every frame of the page is our own: navigation elsewhere is refused and the served
// policy forbids frames, so the web view's URI is the origin of every message.
gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const Reply answer = reply_to_page(reply, jsc_value_get_context(value));
  const char* page = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!jsc_value_is_string(value)) {
    answer(fail("a request is a JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  self->bridge_->handle(MessageSource{page != nullptr ? page : "", true}, text, answer);
  g_free(text);
  return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(uri, kDevelopmentBuild)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user clicked goes to the system's opener.
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri)) (void)self->open_url(uri);
  return TRUE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || self->window_ == nullptr) return FALSE;
  self->last_press_ = *event;
  if (gtk_window_is_maximized(self->window_)) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(self->window_, &width, &height);
  const auto edge = resize_edge(static_cast<int>(event->x), static_cast<int>(event->y), width, height);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(self->window_, *edge, 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  return TRUE;
}

// A move may start only while the button that began it is still down.
gboolean GtkShell::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->button == self->last_press_.button) self->last_press_ = GdkEventButton{};
  return FALSE;
}

gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->keyval);
}

gboolean GtkShell::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_once_) return;
  self->loaded_once_ = true;
  after_first_load(view, [self](int code) { self->exit(code); });
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// ---------------------------------------------------------------- application handle

AppWindow* GtkShell::window(std::string_view label) {
  return label == kMainWindowLabel && window_ != nullptr ? this : nullptr;
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::end(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkShell::fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(1);
}

Status GtkShell::show() {
  if (window_ == nullptr) return fail("the window is gone");
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status GtkShell::set_focus() {
  if (window_ == nullptr) return fail("the window is gone");
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  return {};
}

// ---------------------------------------------------------------- plug-in operations

void GtkShell::minimize() { if (window_ != nullptr) gtk_window_iconify(window_); }
void GtkShell::maximize() { if (window_ != nullptr) gtk_window_maximize(window_); }
void GtkShell::unmaximize() { if (window_ != nullptr) gtk_window_unmaximize(window_); }
bool GtkShell::is_maximized() { return window_ != nullptr && gtk_window_is_maximized(window_); }
void GtkShell::hide() { if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_)); }
void GtkShell::close() { if (window_ != nullptr) gtk_window_close(window_); }

void GtkShell::start_dragging() {
  if (window_ == nullptr || last_press_.time == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<int>(last_press_.button), static_cast<int>(last_press_.x_root),
                             static_cast<int>(last_press_.y_root), last_press_.time);
}

Result<std::string> GtkShell::app_data_dir() { return platform_.paths.app_data_dir(); }

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return fail(fmt::format("cannot open {}: {}", url, take_error(error)));
  return {};
}

Status GtkShell::open_path(const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return fail(fmt::format("cannot open {}: {}", path, take_error(error)));
  const bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!opened) return fail(fmt::format("cannot open {}: {}", path, take_error(error)));
  return {};
}

void GtkShell::save_dialog(const std::optional<std::string>& default_path, const Json& filters,
                           std::function<void(Result<std::optional<std::string>>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Сохранить", window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Отмена",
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
                       char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                       if (name != nullptr) picked = name;
                       g_free(name);
                     }
                     gtk_widget_destroy(GTK_WIDGET(self));
                     (*finish)(picked);
                   }),
                   new Done(std::move(done)));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

Status GtkShell::write_text_file(const std::string& path, const std::string& contents) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), &error))
    return fail(fmt::format("cannot write {}: {}", path, take_error(error)));
  return {};
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(fmt::format("notifications are not available: {}", take_error(error)));
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Nerolan", 0u, "", title.c_str(), body.c_str(), &actions,
                                       &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
  return {};
}

// ---------------------------------------------------------------- tray

Status GtkShell::add_menu_item(const TrayMenuItem& item) {
  menu_items_.push_back({std::string(item.id), std::string(item.text)});
  return {};
}

// The menu is exported with the tray icon, over the bus.

// Without a session bus there is no desktop to show a tray icon; the program runs on without one.
Status GtkShell::build_tray_icon(TraySpec spec) {
  GdkPixbuf* pixbuf = pixbuf_from_png(spec.icon.png);
  if (pixbuf == nullptr) return fail("cannot read the tray icon");
  TrayPixmap pixmap = tray_pixmap(pixbuf);
  g_object_unref(pixbuf);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no tray icon: %s\n", take_error(error).c_str());
    return {};
  }
  tray_ = std::make_unique<StatusNotifierItem>(std::string(kIdentifier), menu_items_, std::move(pixmap),
                                               std::move(spec));
  Status started = tray_->start(bus);
  g_object_unref(bus);
  return started;
}

}  // namespace nerolan::shell::gtk
