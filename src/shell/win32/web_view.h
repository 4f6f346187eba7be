#pragma once
// The web view in the main window: WebView2 made through the installed runtime's own client,
// serving the embedded interface under http://nerolan.localhost/, handing the page's messages
// to the bridge and keeping every navigation on our origin. It mends a crash of its
// processes (the page reloaded, or the web view made anew) until the third within a minute.
// Every call happens on the window's thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/web_view_failures.h"
#include "shell/win32/com.h"
#include "shell/win32/webview2.h"
#include "shell/win32/webview_runtime.h"

namespace nerolan::shell::win32 {

struct WebViewSite {
  HWND window = nullptr;            // the parent window; also receives the queued messages
  UINT failed_message = 0;          // a queued process failure: lparam, its arguments with one reference
  std::string csp;                  // the security policy of every served file
  bool development_build = false;
  // The one way to the page, from any thread: queued to the window's thread, in order.
  std::function<void(std::string json)> post_to_page;
  std::function<void(const std::string& url)> open_url;  // a link the user followed elsewhere
  std::function<void()> first_ready;                     // the web view was made the first time
  std::function<void(std::string detail)> cannot_start;  // the runtime could not make it
  std::function<void(std::string error)> failed;         // any other start failure
};

class WebView {
 public:
  // `context`, `bridge`, `runtime` and `clock` must outlive the view.
  WebView(WebViewSite site, const AppContext& context, Bridge& bridge, const RuntimeClient& runtime,
          std::wstring data_folder, Clock& clock);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Asks the runtime for the environment; the rest follows from its completion.
  void start();
  // Closes the controller; nothing more happens.
  void close();

  // The page is there to decide (Alt+F4 is its to answer).
  bool running() const { return made_ && web_view_ && !closed_; }
  // Hands a text queued through the site's post_to_page to the page.
  void deliver(const std::string& json);
  // A queued process failure (the site's failed_message).
  void on_failed_message(LPARAM queued);
  // Fills the window but for the resizing border.
  void layout();
  void set_visible(bool visible);
  void focus();
  void window_moved();

 private:
  void on_environment(HRESULT error, webview2::ICoreWebView2Environment* environment);
  void on_controller(HRESULT error, webview2::ICoreWebView2Controller* controller);
  Status wire();
  void on_process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
  void on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource_request(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
  void on_new_window(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void reset();

  WebViewSite site_;
  const AppContext& context_;
  Bridge& bridge_;
  const RuntimeClient& runtime_;
  std::wstring data_folder_;
  WebViewFailures failures_;
  bool made_ = false;    // made at least once
  bool closed_ = false;  // closed for good
  nerolan::win32::ComPtr<webview2::ICoreWebView2Environment> environment_;
  nerolan::win32::ComPtr<webview2::ICoreWebView2Controller> controller_;
  nerolan::win32::ComPtr<webview2::ICoreWebView2> web_view_;
};

}  // namespace nerolan::shell::win32
