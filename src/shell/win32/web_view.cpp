/*
 * Builds the page's web view in steps and answers its events. start() asks for an environment,
 * whose completion asks for a controller, whose completion calls wire(), which registers the event
 * handlers and then opens the first page. Each completion reads closed_ first, so a close() in the
 * middle ends the chain. From then on the handlers answer file requests from the embedded assets,
 * pass messages to the bridge and turn foreign navigations away. A browser process that ends sends
 * control back through reset() to start(), and made_ keeps that second pass from announcing itself
 * as the first.
 */
#include "shell/win32/web_view.h"

#include <shlwapi.h>

#include <cstdio>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/win32/shell_support.h"

namespace nerolan::shell::win32 {
namespace {

using nerolan::win32::ComPtr;
using nerolan::win32::CoTaskString;
using nerolan::win32::Handler;
using nerolan::win32::to_utf8;
using nerolan::win32::to_wide;
using namespace nerolan::webview2;

// The path of a request under our origin: without the origin, the query and the fragment.
std::optional<std::string> request_path(std::string_view uri) {
  // A plain prefix test is not enough, because a longer host name can begin with the same letters.
  // What follows the origin must therefore be empty or start with a slash: ORIGIN/a.js?v=1#top
  // gives "/a.js", ORIGIN alone or ORIGIN/?x gives "/", and ORIGINx/a.js gives nothing.
  const std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest.empty() ? "/" : rest);
}

// The correlation id of a request: the page numbers its requests and the answers carry the
// number back.
Json request_id(const std::expected<CommandRequest, RequestRefusal>& request) {
  // A refused request may still carry its id in the error, so the page can match the refusal to
  // its question. An id that is missing or not an integer (a text or 1.5, say) becomes null.
  const std::optional<Json>& id = request ? request->id : request.error().id;
  if (id && id->is_number_integer()) return *id;
  return nullptr;
}

}  // namespace

// The data folder is kept as a member because start() needs it again when the web view is made
// anew.
WebView::WebView(WebViewSite site, const AppContext& context, Bridge& bridge, const RuntimeClient& runtime,
                 std::wstring data_folder, Clock& clock)
    : site_(std::move(site)),
      context_(context),
      bridge_(bridge),
      runtime_(runtime),
      data_folder_(std::move(data_folder)),
      failures_(clock) {}

WebView::~WebView() { close(); }

// The folder call's result is not looked at: a folder that already exists also counts as a failure
// there, and a real problem shows when the environment is made. CreateDirectoryW makes only the
// last folder of the path, so its parent must exist.
void WebView::start() {
  ::CreateDirectoryW(data_folder_.c_str(), nullptr);
  auto handler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                         ICoreWebView2Environment*>::make(kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                                          [this](HRESULT error, ICoreWebView2Environment* environment) {
                                                            on_environment(error, environment);
                                                            return S_OK;
                                                          });
  // There are two ways to fail: at once through this result, or later through the error handed to
  // on_environment. Both end in cannot_start.
  const HRESULT created = runtime_.create_environment(data_folder_, handler.get());
  if (FAILED(created)) site_.cannot_start(hresult_text(created));
}

// Setting closed_ before Close() means that whatever still arrives during or after the closing
// finds it set. A second call, such as the destructor's after an explicit close, does nothing.
void WebView::close() {
  if (closed_) return;
  closed_ = true;
  if (controller_) controller_->Close();
}

// Unlike close() this leaves closed_ alone, so start() can follow. Until wire() fills web_view_
// again, running() answers false and deliver() drops its texts.
void WebView::reset() {
  if (controller_) controller_->Close();
  web_view_.reset();
  controller_.reset();
  environment_.reset();
}

void WebView::on_environment(HRESULT error, ICoreWebView2Environment* environment) {
  // The completion can come after close(); going on would make a controller that nobody closes.
  if (closed_) return;
  if (FAILED(error) || environment == nullptr) {
    // A success code with a null pointer is also a failure; it has no error of its own, so
    // E_POINTER supplies the text.
    site_.cannot_start(hresult_text(FAILED(error) ? error : E_POINTER));
    return;
  }
  // The pointer is only lent for the length of the call, so a reference of our own is taken with
  // share(). adopt() is for references already handed to us, as in on_failed_message.
  environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
  auto handler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         ICoreWebView2Controller*>::make(kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                                         [this](HRESULT failed, ICoreWebView2Controller* controller) {
                                                           on_controller(failed, controller);
                                                           return S_OK;
                                                         });
  const HRESULT asked = environment_->CreateCoreWebView2Controller(site_.window, handler.get());
  if (FAILED(asked)) site_.cannot_start(hresult_text(asked));
}

void WebView::on_controller(HRESULT error, ICoreWebView2Controller* controller) {
  if (closed_) return;
  if (FAILED(error) || controller == nullptr) {
    site_.cannot_start(hresult_text(FAILED(error) ? error : E_POINTER));
    return;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
  // The page's own dark colour until its first paint, never a white flash.
  ComPtr<ICoreWebView2Controller2> colored;
  // The colour call belongs to a later interface that the controller may not offer. Without it
  // only the background before the first paint differs, so a failure here is not reported.
  if (SUCCEEDED(controller_->QueryInterface(kIID_ICoreWebView2Controller2, reinterpret_cast<void**>(colored.put()))) &&
      colored) {
    colored->put_DefaultBackgroundColor(Color{255, GetRValue(kBackground), GetGValue(kBackground), GetBValue(kBackground)});
  }
  // An error from wire() goes to failed(); trouble getting the web view itself has by then gone to
  // cannot_start() inside wire(), which answers success so that it is not reported twice.
  if (auto wired = wire(); !wired) {
    site_.failed(wired.error());
    return;
  }
  // The site's callbacks run inside wire() and may have closed the view, so closed_ is read again.
  if (closed_) return;
  layout();
  if (made_) {
    // Made anew after its browser process ended: the window and the tray stay as they are.
    if (::IsWindowVisible(site_.window)) controller_->put_IsVisible(TRUE);
    return;
  }
  // Set before first_ready(), so that running() already answers true inside that callback.
  made_ = true;
  site_.first_ready();
}

// Order matters here: settings first, then the handlers and the filter, and Navigate last, so that
// the first page already loads under all of them.
Status WebView::wire() {
  HRESULT step = controller_->get_CoreWebView2(web_view_.put());
  if (FAILED(step) || !web_view_) {
    site_.cannot_start(hresult_text(FAILED(step) ? step : E_POINTER));
    return {};
  }

  // If the settings cannot be had, the runtime's defaults stay and the wiring goes on.
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(site_.development_build);
    settings->put_AreDefaultContextMenusEnabled(site_.development_build);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(context_.main_window.zoom_hotkeys);
  }

  // One token serves all registrations and is overwritten by each, since no handler is ever
  // removed by its token here.
  EventToken token;
  auto navigation = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                            ICoreWebView2NavigationStartingEventArgs*>::make(
      kIID_ICoreWebView2NavigationStartingEventHandler, [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        on_navigation_starting(args);
        return S_OK;
      });
  auto new_window = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2NewWindowRequestedEventArgs*>::make(
      kIID_ICoreWebView2NewWindowRequestedEventHandler, [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        on_new_window(args);
        return S_OK;
      });
  auto message = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                         ICoreWebView2WebMessageReceivedEventArgs*>::make(
      kIID_ICoreWebView2WebMessageReceivedEventHandler, [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(args);
        return S_OK;
      });
  // The window and the message number are copied into the handler, which therefore does not touch
  // this object.
  const HWND window = site_.window;
  const UINT failed_message = site_.failed_message;
  auto failed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>::make(
      kIID_ICoreWebView2ProcessFailedEventHandler, [window, failed_message](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        // Queued: the web view is closed and made anew outside its own event.
        if (args != nullptr) args->AddRef();
        // The extra reference travels with the message and on_failed_message takes it over. When
        // posting fails nobody will, so it is given back here.
        if (!::PostMessageW(window, failed_message, 0, reinterpret_cast<LPARAM>(args)) && args != nullptr)
          args->Release();
        return S_OK;
      });
  auto resource = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebResourceRequestedEventArgs*>::make(
      kIID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        on_resource_request(args);
        return S_OK;
      });
  // Without these the window would show foreign pages or serve nothing: each must hold.
  const std::wstring filter = wide_or_empty(fmt::format("{}/*", kAppOrigin));
  // All six calls run in order while the list is built, before the first result is checked. The
  // loop then reports the first failure among them. The filter counts as one of the six because
  // the resource event is raised only for addresses that match a filter.
  for (const HRESULT added : {web_view_->add_NavigationStarting(navigation.get(), &token),
                              web_view_->add_NewWindowRequested(new_window.get(), &token),
                              web_view_->add_WebMessageReceived(message.get(), &token),
                              web_view_->add_WebResourceRequested(resource.get(), &token),
                              web_view_->add_ProcessFailed(failed.get(), &token),
                              web_view_->AddWebResourceRequestedFilter(filter.c_str(), WebResourceContext::All)}) {
    if (FAILED(added)) return fail(fmt::format("cannot prepare the web view: {}", hresult_text(added)));
  }

  const std::wstring start = wide_or_empty(site_.development_build
                                               ? fmt::format("{}/", kDevServerOrigin)
                                               : fmt::format("{}/{}", kAppOrigin, context_.main_window.url));
  // Success only means that the navigation has begun, not that the page has loaded.
  step = web_view_->Navigate(start.c_str());
  if (FAILED(step)) return fail(fmt::format("cannot open the interface: {}", hresult_text(step)));
  return {};
}

void WebView::on_failed_message(LPARAM queued) {
  // Taken over before closed_ is looked at, so the reference is released even when the view is
  // already closed. A null pointer is possible and is handled in on_process_failed.
  const auto args = ComPtr<ICoreWebView2ProcessFailedEventArgs>::adopt(
      reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(queued));
  if (!closed_) on_process_failed(args.get());
}

// A crash of the web view's processes is mended: the page reloaded when its renderer ended or
// hangs, the whole web view made anew when the browser process ended. The third failure
// within a minute ends the program with the runtime's message.
void WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  ProcessFailedKind kind = ProcessFailedKind::BrowserProcessExited;
  // Without a readable kind nothing is known to act on, and the failure is not counted.
  if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return;
  const bool browser = kind == ProcessFailedKind::BrowserProcessExited;
  if (!browser && kind != ProcessFailedKind::RenderProcessExited && kind != ProcessFailedKind::RenderProcessUnresponsive)
    return;  // a frame's or a helper's process: the runtime starts it again itself
  // Asked only after the other kinds are sorted out, so a failing frame or helper process does not
  // use up the limit.
  if (failures_.give_up_after_failure()) {
    std::fprintf(stderr, "the web view failed %d times within a minute: giving up\n", kWebViewFailureLimit);
    site_.cannot_start(fmt::format("its processes failed {} times within a minute", kWebViewFailureLimit));
    return;
  }
  if (!browser) {
    std::fprintf(stderr, "the page's process failed: reloading the page\n");
    if (web_view_) web_view_->Reload();
    return;
  }
  std::fprintf(stderr, "the web view's browser process ended: making the web view anew\n");
  // The old objects belong to the ended browser process, so they are dropped before new ones are
  // asked for. made_ stays true, which makes on_controller skip first_ready() this time.
  reset();
  start();
}

// A text that arrives while there is no web view, or that cannot be converted to wide characters,
// is dropped without a word to the sender.
void WebView::deliver(const std::string& json) {
  if (!web_view_ || closed_) return;
  if (auto wide = to_wide(json)) web_view_->PostWebMessageAsJson(wide->c_str());
}

void WebView::layout() {
  const HWND window = site_.window;
  if (!controller_ || window == nullptr) return;
  RECT bounds{};
  ::GetClientRect(window, &bounds);
  // A thin strip around the web view stays the window's own, for resizing at the edges.
  if (context_.main_window.resizable && !::IsZoomed(window)) {
    // With a border of 5, a client area of 800 by 600 leaves the web view 790 by 590, starting at
    // (5, 5). A maximized window has no edges to drag, so it is filled completely.
    const int border = scaled(kResizeBorder, window_dpi(window));
    ::InflateRect(&bounds, -border, -border);
  }
  controller_->put_Bounds(bounds);
}

void WebView::set_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::focus() {
  if (controller_) controller_->MoveFocus(MoveFocusReason::Programmatic);
}

// Moving the window does not change the bounds inside it, so the web view has to be told
// separately; things it places by screen position depend on this.
void WebView::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

// ---------------------------------------------------------------- web view events

void WebView::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskString source;
  // An address that cannot be read becomes an empty text, and the bridge gets that as the
  // message's source.
  const std::string page = SUCCEEDED(args->get_Source(source.put())) ? to_utf8(source.str()) : std::string();
  // Always queued, so the answer reaches the web view on the window's thread.
  const auto post = site_.post_to_page;
  // The reply holds copies of the queue function and the id, so it can be called after this event
  // has ended and does not need this object.
  const auto reply_with = [post](Json id) -> Reply {
    return [post, id](Result<Value> result) { post(answer_text(result, id)); };
  };
  CoTaskString text;
  // Fails when the page posted something other than a string. No id can be read then, so the
  // answer carries null.
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
    reply_with(nullptr)(fail("a request is a JSON text"));
    return;
  }
  // Read once, by the shared request reader (so a request too deep to read is never parsed
  // into values), for its id here and its command in the bridge.
  auto request = read_request(to_utf8(text.str()));
  // The id must be taken before the next line moves the request away.
  const Reply reply = reply_with(request_id(request));
  bridge_.handle(MessageSource{page, true}, std::move(request), reply);
}

void WebView::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  CoTaskString uri_text, method_text;
  if (FAILED(request->get_Uri(uri_text.put()))) return;
  const std::string uri = to_utf8(uri_text.str());
  const std::string method = SUCCEEDED(request->get_Method(method_text.put())) ? to_utf8(method_text.str()) : "GET";

  std::optional<ServedAsset> asset;
  // Other methods find no asset and so get the same 404 as an unknown path.
  if (method == "GET" || method == "HEAD") {
    if (const auto path = request_path(uri)) asset = serve_asset(context_.assets, *path);
  }
  ComPtr<IStream> content;
  std::wstring headers;
  int status = 404;
  const wchar_t* reason = L"Not Found";
  if (asset) {
    status = 200;
    reason = L"OK";
    // HEAD gets the status and headers of the file with an empty body.
    const std::string_view bytes = method == "HEAD" ? std::string_view() : std::string_view(asset->bytes);
    // The stream makes its own copy of the bytes, so the asset may go when this method returns.
    content = ComPtr<IStream>::adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    headers = wide_or_empty(fmt::format("Content-Type: {}\r\nContent-Security-Policy: {}\r\n"
                                        "X-Content-Type-Options: nosniff\r\nCache-Control: no-cache",
                                        asset->content_type, site_.csp));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  // The 404 answer passes through here too, with no content stream and empty headers.
  if (environment_ &&
      SUCCEEDED(environment_->CreateWebResourceResponse(content.get(), status, reason, headers.c_str(), response.put())) &&
      response) {
    args->put_Response(response.get());
  }
}

void WebView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoTaskString uri_text;
  const std::string uri = SUCCEEDED(args->get_Uri(uri_text.put())) ? to_utf8(uri_text.str()) : std::string();
  if (is_allowed_navigation(uri, site_.development_build)) return;
  // Cancelled before the user test, so a foreign navigation begun by a script stops here and opens
  // nothing.
  args->put_Cancel(TRUE);
  // A link the user followed goes to the system's browser instead.
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&user)) && user && is_openable_url(uri)) site_.open_url(uri);
}

void WebView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Marked as handled first, so the runtime opens no window of its own even when the address
  // cannot be read. Allowed addresses get no exception here: a user's link either goes to open_url
  // or does nothing.
  args->put_Handled(TRUE);
  CoTaskString uri_text;
  const std::string uri = SUCCEEDED(args->get_Uri(uri_text.put())) ? to_utf8(uri_text.str()) : std::string();
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&user)) && user && is_openable_url(uri)) site_.open_url(uri);
}

}  // namespace nerolan::shell::win32
