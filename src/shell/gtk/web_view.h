#pragma once
// The web view: WebKitGTK serving the embedded interface under nerolan://localhost/ with
// its content security policy, handing the page's messages to the bridge, and keeping
// every navigation on our own origin.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/gtk/gobject_ptr.h"

namespace nerolan::shell::gtk {

struct WebViewHooks {
  std::function<void(const std::string& url)> open_link;  // a link the user clicked to another site
  std::function<void(WebKitWebView* view)> first_load;     // the first page finished loading
  std::function<void()> process_ended;                     // the web process crashed or was ended
};

class WebView {
 public:
  // `storage`: the folder of the view's own data (cookies, local storage); `service_url`:
  // the service's base address, the one other place the page may connect to. `context`
  // and `bridge` must outlive the view.
  static Result<std::unique_ptr<WebView>> create(const std::string& storage, const AppContext& context,
                                                 const std::string& service_url, Bridge& bridge,
                                                 bool development_build, WebViewHooks hooks);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  // Loads the start page: the configured page of our origin, or the development server.
  void load();
  // Runs `script` in the page (main thread only); its result and errors are dropped.
  void run_script(const std::string& script);
  // Loads the current page again (in a new web process after a crash).
  void reload();

 private:
  WebView(const AppContext& context, const std::string& service_url, Bridge& bridge, bool development_build,
          WebViewHooks hooks);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  const AppContext& context_;
  Bridge& bridge_;
  bool development_build_;
  WebViewHooks hooks_;
  std::string csp_;
  bool loaded_once_ = false;
  bool reloading_ = false;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
};

}  // namespace nerolan::shell::gtk
