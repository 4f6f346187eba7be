/*
 * Shows the program's page in a WebKitGTK widget and connects it to the rest of the shell. create
 * assembles the web context, message handler, settings and signal handlers; nothing is shown until
 * load asks for the start page. The page's files are then served from the embedded assets, its
 * messages go to the bridge, and its navigations are let through or refused. The static callbacks
 * get the WebView as their data pointer, so it must stay at one address while they are connected.
 * Answers to messages may be given on another thread and return to the page through the main loop.
 */
#include "shell/gtk/web_view.h"

#include <cstdio>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <libsoup/soup.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "shell/assets.h"
#include "shell/gl_renderer.h"
#include "shell/permissions.h"

namespace nerolan::shell::gtk {
namespace {

// The page posts to window.webkit.messageHandlers under this name, so a change here must be made
// in the page too.
constexpr const char* kMessageHandler = "nerolan";
constexpr double kMemoryPollSeconds = 120;  // see WebView::create

// One pending answer to the page. It is freed on the main thread once delivered.
struct ReplyChannel {
  // An owned reference, taken in reply_to_page and given back by the destructor.
  WebKitScriptMessageReply* reply;
  // Keeps the JavaScript context alive until the answer has been turned into a value inside it.
  GObjectPtr<JSCContext> context;
  // Written by the answering thread before the callback is queued, and read by the main thread
  // afterwards.
  std::string json;
  ~ReplyChannel() { webkit_script_message_reply_unref(reply); }
};

// Takes back ownership of the channel, so it is freed on return. The JavaScript value is made
// here, not where the answer is given, because the page's context belongs to the main thread.
gboolean deliver_reply(gpointer data) {
  const std::unique_ptr<ReplyChannel> channel(static_cast<ReplyChannel*>(data));
  const GObjectPtr<JSCValue> value(jsc_value_new_from_json(channel->context.get(), channel->json.c_str()));
  webkit_script_message_reply_return_value(channel->reply, value.get());
  // Removing the source makes this run once; a second run would use the freed channel.
  return G_SOURCE_REMOVE;
}

// Answers once, from any thread: the answer is handed to the main thread.
Reply reply_to_page(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The signal handler is only lent the reply and the context, so both get their own reference
  // before it returns. Copies of the returned function share this one channel, and the first call
  // leads to its release, hence one call per request.
  auto* channel = new ReplyChannel{webkit_script_message_reply_ref(reply),
                                   GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context))), {}};
  return [channel](Result<Value> result) {
    // Stored before queueing: the main thread may deliver and free the channel before g_idle_add
    // has even returned here.
    channel->json = answer_text(result);
    // Always queued, so it runs on the main thread; after the loop has ended it never runs.
    g_idle_add(deliver_reply, channel);
  };
}

// The GL_RENDERER text of the display's default GL (OpenGL ES through EGL, as the web
// process composites), or nothing when no context can be made.
std::optional<std::string> gl_renderer() {
  const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE) return std::nullopt;
  // Used as a scope guard: each return below terminates the display, and at the normal end this
  // happens after the context is destroyed.
  const std::unique_ptr<void, void (*)(void*)> initialized(display, [](void* d) { eglTerminate(d); });
  // The first extension allows a current context without a surface, the second a context without a
  // chosen configuration, so no window or buffer is needed. Binding the API makes eglCreateContext
  // produce an OpenGL ES context.
  if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") ||
      !epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") || eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE)
    return std::nullopt;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  std::optional<std::string> renderer;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
    // Copied while the context is current, since the text belongs to the GL.
    if (const auto* text = glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(text);
    // A context that is still current would only be marked for deletion, so it is released first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(display, context);
  return renderer;
}

// The equal key counts because plus is its shifted form on many keyboards. Keypad keys have key
// values of their own and are listed separately.
bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The content policy is worked out once here, since it goes out with each served file.
WebView::WebView(const AppContext& context, const std::string& service_url, Bridge& bridge, bool development_build,
                 WebViewHooks hooks)
    : context_(context), bridge_(bridge), development_build_(development_build), hooks_(std::move(hooks)),
      csp_(content_security_policy(service_url)) {}

// GTK may hold the widget longer than this object lives, so handlers carrying this pointer are
// disconnected first. The members are null when create gave up early.
WebView::~WebView() {
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

Result<std::unique_ptr<WebView>> WebView::create(const std::string& storage, const AppContext& context,
                                                 const std::string& service_url, Bridge& bridge,
                                                 bool development_build, WebViewHooks hooks) {
  // The constructor is private, out of reach of std::make_unique. The object is on the heap from
  // the start because its address goes to the callbacks below.
  std::unique_ptr<WebView> self(new WebView(context, service_url, bridge, development_build, std::move(hooks)));
  // The cache sits beside the data folder, not in it: "/home/u/app" gets "/home/u/app-cache".
  const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (storage + "-cache").c_str(), nullptr));
  // The web process measures its own memory at every poll of its memory-pressure watch by
  // reading all of its mappings, about 30 ms of CPU each time for this page; every 30 s
  // (WebKit's default) that was a fifth of what the window cost while it rested hidden in the
  // tray. The page stays far below the first threshold (a third of the 3 GB limit), so
  // measuring every two minutes gives up nothing but some speed of reaction.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  self->web_context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                             data.get(), "memory-pressure-settings", memory,
                                                             nullptr)));
  // The context took its own copy as a boxed property. Freeing before the check below covers the
  // failing path as well.
  webkit_memory_pressure_settings_free(memory);
  if (!self->web_context_) return fail("cannot create the web view's context");

  const std::string scheme(kAppScheme);
  // The context outlives nothing of ours: the view holds it, and this object holds both.
  webkit_web_context_register_uri_scheme(self->web_context_.get(), scheme.c_str(), on_scheme_request, self.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->web_context_.get());
  // Secure keeps content of this scheme from counting as mixed content; the next call lets it take
  // part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  self->content_ = adopt(webkit_user_content_manager_new());
  // No view exists yet, so no message can arrive between this registration and the signal
  // connection.
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content_.get(), kMessageHandler,
                                                                         nullptr);
  // The part after "::" limits the signal to one handler name and must equal kMessageHandler.
  g_signal_connect(self->content_.get(), "script-message-with-reply-received::nerolan",
                   G_CALLBACK(on_script_message), self.get());

  const GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // The context, content manager and policies can be set only at construction, so they are made
  // before the view. A new widget has a floating reference, which ref_sink turns into one that
  // view_ owns.
  self->view_ = ref_sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context_.get(),
                                                      "user-content-manager", self->content_.get(),
                                                      "website-policies", policies.get(), nullptr)));
  WebKitWebView* view = self->view_.get();

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, development_build);
  // Scripts cannot open windows without a user's action; those opened by one still end up in
  // on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Compositing through a software rasterizer repaints the whole window for every change.
  if (const auto renderer = gl_renderer(); renderer && software_gl_renderer(*renderer))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const std::string service = cors_allow_pattern(service_url);
  // The list must end with a null pointer. Cross-origin checks are switched off for addresses that
  // match the pattern.
  const char* allowlist[] = {service.c_str(), nullptr};
  webkit_web_view_set_cors_allowlist(view, allowlist);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), self.get());
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), self.get());
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // reason is not passed on, so the hook cannot tell a crash from a process ended over its memory
  // limit.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer own) {
                     auto* web_view = static_cast<WebView*>(own);
                     if (web_view->hooks_.process_ended) web_view->hooks_.process_ended();
                   }),
                   self.get());
  // Returning TRUE keeps the menu from appearing. This handler uses no data pointer, so it does
  // not depend on the WebView's lifetime.
  if (!development_build)
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);

  const WindowConfig& config = context.main_window;
  gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width, config.min_height);
  return self;
}

void WebView::run_script(const std::string& script) {
  // The first null after the length selects the page's default script world, so the script sees
  // the page's own globals.
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebView::reload() {
  // Set before the reload starts, and cleared by on_load_changed when a load finishes.
  reloading_ = true;
  webkit_web_view_reload(view_.get());
}

void WebView::load() {
  // The development server is asked for its root, whatever page is configured; otherwise a
  // configured "index.html" gives kAppOrigin followed by "/index.html".
  const std::string start = development_build_ ? fmt::format("{}/", kDevServerOrigin)
                                               : fmt::format("{}/{}", kAppOrigin, context_.main_window.url);
  webkit_web_view_load_uri(view_.get(), start.c_str());
}

void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // A request must be finished on each path, with an error or a response, or the page keeps
  // waiting. A refused address and a missing asset give the same not-found error.
  auto* self = static_cast<WebView*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<ServedAsset> asset =
      is_allowed_navigation(uri, false) ? serve_asset(self->context_.assets, webkit_uri_scheme_request_get_path(request))
                                        : std::nullopt;
  if (!asset) {
    // Passing data() to "%s" works only because the view was made from a whole C string, so its
    // terminator is there.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // Copies the bytes, because WebKit reads the stream after this function has returned and the
  // local asset is gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  // With this header the browser does not guess a type, so a wrong content_type on a script or
  // style sheet stops it from loading.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every frame of the page is our own: navigation elsewhere is refused and the served
// policy forbids frames, so the web view's URI is the origin of every message.
gboolean WebView::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Made before any check, so a refused message is answered the same way as a handled one.
  const Reply answer = reply_to_page(reply, jsc_value_get_context(value));
  const char* page = webkit_web_view_get_uri(self->view_.get());
  if (!jsc_value_is_string(value)) {
    answer(fail("a request is a JSON text"));
    // TRUE tells WebKit that the reply is taken care of, even though the answer is delivered
    // later.
    return TRUE;
  }
  const GText text(jsc_value_to_string(value));
  // The address is null before anything is loaded; the bridge then gets an empty one.
  self->bridge_.handle(MessageSource{page != nullptr ? page : "", true}, text.get(), answer);
  return TRUE;
}

// A clicked https link to another site is refused here and opened outside; a script's redirect to
// the same address is refused and opens nothing, having no user gesture. New windows are refused
// even for allowed addresses.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  // FALSE leaves other decisions, such as those on responses, to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<WebView*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(uri, self->development_build_)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user clicked goes to the system's opener.
  if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri) && self->hooks_.open_link)
    self->hooks_.open_link(uri);
  return TRUE;
}

// TRUE ends the event before the web view handles it, so neither zoom nor the page sees the key.
// Only the Control bit is tested, so Ctrl+Shift+plus is caught too.
gboolean WebView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->keyval);
}

// Scrolling with Control held is swallowed in any direction; plain scrolling passes.
gboolean WebView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Handled before the early return below, which would skip it for any load after the first.
  if (event == WEBKIT_LOAD_FINISHED && self->reloading_) {
    self->reloading_ = false;
    std::fprintf(stderr, "the page was loaded again\n");
  }
  if (event != WEBKIT_LOAD_FINISHED || self->loaded_once_) return;
  // Set before the hook runs, so a load event raised from within the hook cannot start it again.
  self->loaded_once_ = true;
  if (self->hooks_.first_load) self->hooks_.first_load(view);
}

}  // namespace nerolan::shell::gtk
