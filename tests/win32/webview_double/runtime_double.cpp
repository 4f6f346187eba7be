// A stand-in for the WebView2 Runtime's client DLL (EmbeddedBrowserWebView.dll), for driving
// the Windows shell under Wine: the tests put it where an installed runtime keeps it and
// register its folder as the runtime's installer does, so the shell's own search finds it. It
// implements the client's entry point and the interfaces the shell uses (from the shell's own
// declarations), calls every handler from the message loop of the thread that asked, and
// plays a script of page-side events:
//
//   NEROLAN_WEBVIEW_DOUBLE_MODE    "fail-sync": the entry point fails at once;
//                                  "fail-callback": the completion handler gets
//                                  the failure; "fail-controller": the controller fails.
//   NEROLAN_WEBVIEW_DOUBLE_SCRIPT  a file of steps, one a line, run after the first page
//                                  navigation was let through:
//        message SOURCE TEXT       a web message TEXT posted by a page at SOURCE
//        messagefile SOURCE PATH   the same with the text of PATH, once PATH exists
//        navigate URI [user]       a navigation the page starts
//        newwindow URI [user]      a new window the page asks for
//        request URI [METHOD]      a resource request of the web view
//        window                    logs the parent window: "window X Y W H visible|hidden",
//                                  followed by " minimized" when it is
//        resize W H                resizes the parent window as a program would
//        wait MS                   pauses the script
//        waitfile PATH             waits until PATH exists (the test's cue)
//        close                     sends the parent window WM_CLOSE (as Alt+F4 does)
//        taskbar                   sends the parent window TaskbarCreated (the taskbar started)
//        dpichange DPI L T R B     sends the parent window WM_DPICHANGED proposing that rectangle
//   NEROLAN_WEBVIEW_DOUBLE_LOG     a file that receives one line per observed event;
//                                  response bodies go to LOG.bodyN.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/win32/webview2.h"

using namespace nerolan::webview2;

namespace {

// The view need not end in a null, so the length is passed explicitly and the size that comes back
// counts no terminator. Empty input returns early because WideCharToMultiByte treats a length of 0
// as an error.
std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? utf8(value) : std::string();
}

// The receiver owns the string and frees it with CoTaskMemFree, as COM expects of strings returned
// through a pointer. Returns null when memory runs out, which the getters below turn into
// E_OUTOFMEMORY.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Opens and closes the log for each line, so a test reading the file meanwhile sees the events
// logged so far. Binary mode keeps the line end a plain newline. With no log configured, or one
// that cannot be opened, the line is dropped.
void log_line(const std::string& line) {
  const std::string path = env(L"NEROLAN_WEBVIEW_DOUBLE_LOG");
  if (path.empty()) return;
  if (FILE* file = _wfopen(wide(path).c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// ---------------------------------------------------------------- the message-loop queue

std::deque<std::function<void()>> g_tasks;

// A Windows timer repeats until killed, so it is stopped before anything else. The timer does not
// say which task it was set for: whichever fires takes the oldest task in the queue, so tasks
// start in the order they were posted.
void CALLBACK run_task(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (g_tasks.empty()) return;
  auto task = std::move(g_tasks.front());
  // The task leaves the queue before it runs, because it may post further tasks or enter a message
  // loop in which another timer fires.
  g_tasks.pop_front();
  task();
}

// Runs `task` later, from the message loop of this thread.
void post(std::function<void()> task, UINT delay_ms = 1) {
  g_tasks.push_back(std::move(task));
  // With no window, each SetTimer call makes a new timer, giving one timer for each queued task.
  // It fires only while this thread dispatches messages. g_tasks has no lock, so posting and
  // running belong on the same thread.
  SetTimer(nullptr, 0, delay_ms, run_task);
}

// ---------------------------------------------------------------- a reference-counted base

template <typename Interface>
class Object : public Interface {
 public:
  // `also` is a second id the object answers to, for an interface with a base such as Controller2.
  // Left out, it is IUnknown, which is accepted in any case.
  explicit Object(const GUID& iid, const GUID& also = IID_IUnknown) : iid_(iid), also_(also) {}
  // Release deletes through Object, so the destructor has to be virtual for derived classes to let
  // go of the references they hold.
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_) || IsEqualIID(iid, also_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members no longer exist after `delete this`.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  GUID iid_;
  GUID also_;
  // A new object starts with one reference, owned by whoever called new. That is why the code
  // below calls Release right after passing an object to a handler: the object lives on only if
  // someone took another reference.
  std::atomic<ULONG> references_{1};
};

// The script runs once per process, on the newest web view (one made anew after a crash of
// the browser process takes over the remaining steps).
class WebView;
// Not an owning pointer. An allowed Navigate sets it, and the web view's destructor clears it if
// it still points there.
WebView* g_current = nullptr;
std::deque<std::string> g_steps;
bool g_script_started = false;
bool g_script_waiting = false;  // for a web view to run its next step on

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(ProcessFailedKind kind) : Object(kIID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  ProcessFailedKind kind_;
};

// Keeps no values: each setter only writes a log line such as "setting dev-tools off". A new
// object for every get_Settings call therefore loses nothing.
class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object(kIID_ICoreWebView2Settings) {}
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override { return note("web-messages", on); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return note("status-bar", on); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return note("dev-tools", on); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override { return note("context-menus", on); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override { return note("host-objects", on); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return note("zoom-control", on); }

 private:
  static HRESULT note(const char* name, BOOL on) {
    log_line(std::string("setting ") + name + (on ? " on" : " off"));
    return S_OK;
  }
};

// Holds a reference on the content stream and does not read it until body() is called. A null
// stream stands for an empty body.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring headers)
      : Object(kIID_ICoreWebView2WebResourceResponse), content_(content), status_(status), headers_(std::move(headers)) {
    if (content_ != nullptr) content_->AddRef();
  }
  ~Response() override {
    if (content_ != nullptr) content_->Release();
  }
  std::string body() const {
    std::string bytes;
    if (content_ == nullptr) return bytes;
    // Rewinds first, as whoever wrote the stream may have left its position at the end. Reading
    // then goes on until a failure or a count of 0: 70000 bytes can arrive as 65536, then 4464,
    // then 0.
    LARGE_INTEGER start{};
    content_->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG read = 0;
    while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) bytes.append(buffer, read);
    return bytes;
  }
  int status() const { return status_; }
  const std::wstring& headers() const { return headers_; }

 private:
  IStream* content_;
  int status_;
  std::wstring headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method)
      : Object(kIID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return (*method = co_string(method_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring uri_, method_;
};

// Takes over the reference that came with `new Request` instead of adding one, and gives it up in
// the destructor. The response is different: its creator keeps a reference, so put_Response adds
// another.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(Request* request) : Object(kIID_ICoreWebView2WebResourceRequestedEventArgs), request_(request) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_ != nullptr) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response_ != nullptr) response_->Release();
    // The cast holds only for objects made by Environment::CreateWebResourceResponse, so a
    // response from elsewhere must not be passed in.
    response_ = static_cast<Response*>(response);
    response_->AddRef();
    return S_OK;
  }
  Response* response() const { return response_; }

 private:
  Request* request_;
  Response* response_ = nullptr;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : Object(kIID_ICoreWebView2WebMessageReceivedEventArgs), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return (*source = co_string(source_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    return (*text = co_string(text_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring source_, text_;
};

// navigation() reads the verdict right after Invoke returns, so a handler has to call put_Cancel
// before returning. Without a call the navigation counts as allowed, and the last call wins.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user)
      : Object(kIID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled_ = cancel != FALSE;
    return S_OK;
  }
  bool cancelled() const { return cancelled_; }

 private:
  std::wstring uri_;
  bool user_;
  bool cancelled_ = false;
};

// No window is opened here: the flag only decides whether the step logs "handled" or "opened".
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user)
      : Object(kIID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
};

// Holds at most one handler for each event and raises events from two sources: the shell's
// Navigate calls and the steps of the script. Closing the controller cuts it off from the window,
// while the object itself lasts as long as it is referenced.
class WebView final : public Object<ICoreWebView2> {
 public:
  explicit WebView(HWND parent) : Object(kIID_ICoreWebView2), parent_(parent) {}
  ~WebView() override {
    if (g_current == this) g_current = nullptr;
    for (IUnknown* handler : {static_cast<IUnknown*>(navigation_), static_cast<IUnknown*>(new_window_),
                              static_cast<IUnknown*>(message_), static_cast<IUnknown*>(resource_),
                              static_cast<IUnknown*>(failed_)})
      if (handler != nullptr) handler->Release();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  // Returns before the outcome is known. The posted task asks the NavigationStarting handler, and
  // only an allowed navigation makes this the current web view and starts the script.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::wstring target = uri;
    log_line("navigate " + utf8(target));
    // Keeps the web view alive until the posted task has run; the Release at the task's end
    // matches it.
    AddRef();
    post([this, target] {
      const bool allowed = navigation(target, false);
      if (allowed) {
        g_current = this;
        // A step came due while there was no current web view, and the chain stopped there.
        // Clearing the flag before posting makes sure a later navigation does not start a second
        // chain beside it.
        if (g_script_waiting) {
          g_script_waiting = false;
          post(step_current);
        }
        post([this] { run_script(); });
      }
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventToken* token) override {
    return keep(navigation_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventToken* token) override {
    return keep(failed_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log_line("reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    log_line("script added");
    // The completion handler runs before this call returns, always with the same script id.
    if (handler != nullptr) handler->Invoke(S_OK, L"1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log_line("answer " + utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventToken* token) override {
    return keep(message_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventToken* token) override {
    return keep(new_window_, handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventToken* token) override {
    return keep(resource_, handler, token);
  }
  // Filters add up and are never removed; the resource context is ignored.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext) override {
    filters_.push_back(uri);
    log_line("filter " + utf8(uri));
    return S_OK;
  }

  // Called when the controller closes. Steps that act on the window then do nothing, and `window`
  // logs "window gone".
  void detach() { parent_ = nullptr; }

 private:
  template <typename Handler>
  static HRESULT keep(Handler*& slot, Handler* handler, EventToken* token) {
    if (handler == nullptr) return E_INVALIDARG;
    // The new handler gains its reference before the old one loses its own, so registering the
    // same handler twice cannot destroy it in between.
    handler->AddRef();
    if (slot != nullptr) slot->Release();
    slot = handler;
    if (token != nullptr) token->value = 1;
    return S_OK;
  }

  // Serves both Navigate and the `navigate` step; with no handler registered the navigation is
  // allowed. The flag is read before Release, which may delete the args.
  bool navigation(const std::wstring& uri, bool user) {
    auto* args = new NavigationArgs(uri, user);
    if (navigation_ != nullptr) navigation_->Invoke(this, args);
    const bool allowed = !args->cancelled();
    log_line("navigation " + utf8(uri) + (allowed ? " allowed" : " cancelled"));
    args->Release();
    return allowed;
  }

  // Compares prefixes after dropping one trailing `*`: the filter `ab*` accepts "ab" and "abc". A
  // `*` elsewhere is taken literally, and a filter without one also matches as a prefix. With no
  // filters nothing matches.
  bool matches_filter(const std::wstring& uri) const {
    for (const std::wstring& filter : filters_) {
      const std::wstring prefix = filter.ends_with(L"*") ? filter.substr(0, filter.size() - 1) : filter;
      if (uri.starts_with(prefix)) return true;
    }
    return false;
  }

  // Logs one of three outcomes: "none" when there is no handler or no matching filter,
  // "unanswered" when the handler set no response, otherwise status, size, body file and headers.
  void request(const std::wstring& uri, const std::wstring& method) {
    if (resource_ == nullptr || !matches_filter(uri)) {
      log_line("response none " + utf8(uri));
      return;
    }
    auto* args = new ResourceArgs(new Request(uri, method));
    resource_->Invoke(this, args);
    if (Response* response = args->response()) {
      std::string headers = utf8(response->headers());
      // Line breaks between headers are replaced to keep the log at one line per event: "A: 1" and
      // "B: 2" become "A: 1|B: 2".
      for (std::size_t at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n"))
        headers.replace(at, 2, "|");
      const std::string body = response->body();
      const std::string body_path = env(L"NEROLAN_WEBVIEW_DOUBLE_LOG") + ".body" + std::to_string(++bodies_);
      // The temporary stream closes at the end of this statement, so the body file is written
      // before the log line that names it appears.
      std::ofstream(wide(body_path).c_str(), std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
      log_line("response " + std::to_string(response->status()) + " " + utf8(uri) + " bytes=" +
               std::to_string(body.size()) + " body=" + body_path + " headers=" + headers);
    } else {
      log_line("response unanswered " + utf8(uri));
    }
    args->Release();
  }

  // Each allowed Navigate posts a call to this, but only the first one loads the steps. If the
  // file cannot be opened, the queue stays empty and the first step logs "script done".
  void run_script() {
    if (g_script_started) return;
    g_script_started = true;
    const std::string path = env(L"NEROLAN_WEBVIEW_DOUBLE_SCRIPT");
    std::ifstream in(wide(path).c_str());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) g_steps.push_back(line);
    }
    post(step_current);
  }

  // Looks up the web view when the step is due, not when it was posted, so a posted step holds no
  // pointer to a web view that may be gone by then.
  static void step_current() {
    if (g_current != nullptr) g_current->next_step();
    else g_script_waiting = true;
  }

  // Runs a single step and then posts the next one, so the shell's messages can be handled between
  // steps. An empty queue ends the chain.
  void next_step() {
    if (g_steps.empty()) {
      log_line("script done");
      return;
    }
    auto& steps_ = g_steps;
    // Taken as a copy, because the steps that wait put the same line back at the front.
    const std::string step = steps_.front();
    steps_.pop_front();
    std::istringstream words(step);
    std::string verb;
    words >> verb;
    UINT delay = 1;
    if (verb == "message") {
      std::string source, text;
      words >> source;
      // The text is the rest of the line, spaces included: `message SRC hello there` gives source
      // SRC and text "hello there".
      std::getline(words >> std::ws, text);
      auto* args = new MessageArgs(wide(source), wide(text));
      if (message_ != nullptr) message_->Invoke(this, args);
      args->Release();
    } else if (verb == "messagefile") {
      // Posts the text of a file once it exists (the test writes it from earlier answers).
      std::string source, file;
      words >> source >> file;
      if (GetFileAttributesW(wide(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The step goes back to the front and is tried again after 50 ms, without a limit; the
        // steps behind it wait.
        steps_.push_front(step);
        delay = 50;
      } else {
        std::ifstream in(wide(file).c_str(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Line ends at the end of the file have been cut by now, while those inside the text stay.
        auto* args = new MessageArgs(wide(source), wide(text));
        if (message_ != nullptr) message_->Invoke(this, args);
        args->Release();
      }
    } else if (verb == "navigate") {
      std::string uri, user;
      words >> uri >> user;
      navigation(wide(uri), user == "user");
    } else if (verb == "newwindow") {
      std::string uri, user;
      words >> uri >> user;
      auto* args = new NewWindowArgs(wide(uri), user == "user");
      if (new_window_ != nullptr) new_window_->Invoke(this, args);
      log_line("newwindow " + uri + (args->handled() ? " handled" : " opened"));
      args->Release();
    } else if (verb == "request") {
      std::string uri, method;
      words >> uri >> method;
      request(wide(uri), wide(method.empty() ? "GET" : method));
    } else if (verb == "window") {
      RECT rect{};
      if (parent_ != nullptr && GetWindowRect(parent_, &rect)) {
        // The last two numbers are width and height: edges 100, 50, 900, 650 log as "window 100 50
        // 800 600".
        log_line("window " + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
                 std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top) +
                 (IsWindowVisible(parent_) ? " visible" : " hidden") + (IsIconic(parent_) ? " minimized" : ""));
      } else {
        log_line("window gone");
      }
    } else if (verb == "resize") {
      int width = 0, height = 0;
      words >> width >> height;
      if (parent_ != nullptr) SetWindowPos(parent_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    } else if (verb == "wait") {
      words >> delay;
    } else if (verb == "waitfile") {
      std::string file;
      words >> file;
      if (GetFileAttributesW(wide(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
        steps_.push_front(step);
        delay = 50;
      }
    } else if (verb == "close") {
      // Posted and not sent, so that the window closes from the message loop and not in the middle
      // of this step.
      if (parent_ != nullptr) PostMessageW(parent_, WM_CLOSE, 0, 0);
    } else if (verb == "crash") {
      // "browser" or "renderer": the web view's process ended.
      std::string which;
      words >> which;
      auto* args = new ProcessFailedArgs(which == "browser" ? ProcessFailedKind::BrowserProcessExited
                                                            : ProcessFailedKind::RenderProcessExited);
      // Logged before the handler runs, so this line precedes whatever the shell does in response.
      log_line("crash " + which);
      if (failed_ != nullptr) failed_->Invoke(this, args);
      args->Release();
    } else if (verb == "dpichange") {
      int dpi = 96;
      RECT proposed{};
      words >> dpi >> proposed.left >> proposed.top >> proposed.right >> proposed.bottom;
      // Sent and not posted, because lParam points to the local rectangle, which has to exist
      // while the window reads it. Both words of wParam carry the DPI: 144 gives 0x00900090.
      if (parent_ != nullptr)
        SendMessageW(parent_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&proposed));
    } else if (verb == "taskbar") {
      if (parent_ != nullptr) PostMessageW(parent_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    } else {
      log_line("unknown step " + step);
    }
    // Uses only a static function and a local, as a handler called above may have released this
    // web view.
    post(step_current, delay);
  }

  HWND parent_;
  ICoreWebView2NavigationStartingEventHandler* navigation_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window_ = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_ = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resource_ = nullptr;
  std::vector<std::wstring> filters_;
  ICoreWebView2ProcessFailedEventHandler* failed_ = nullptr;
  int bodies_ = 0;
};

// Owns one reference to the web view made for its window and hands it out through
// get_CoreWebView2, each time with a new reference. The web view can therefore outlive the
// controller.
class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  explicit Controller(HWND parent)
      : Object(kIID_ICoreWebView2Controller2, kIID_ICoreWebView2Controller), web_view_(new WebView(parent)) {}
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) override {
    log_line("background " + std::to_string(color.a) + " " + std::to_string(color.r) + " " + std::to_string(color.g) +
             " " + std::to_string(color.b));
    return S_OK;
  }
  ~Controller() override { web_view_->Release(); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    log_line(std::string("controller ") + (visible ? "visible" : "hidden"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    log_line("bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
             std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Only separates the web view from its window; both objects are freed later, when their
  // references are gone.
  HRESULT STDMETHODCALLTYPE Close() override {
    log_line("controller closed");
    web_view_->detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    web_view_->AddRef();
    *web_view = web_view_;
    return S_OK;
  }

 private:
  WebView* web_view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object(kIID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_INVALIDARG;
    // The call returns before the result is there, so the handler needs a reference of its own
    // until the posted task has used it.
    handler->AddRef();
    const bool fail = env(L"NEROLAN_WEBVIEW_DOUBLE_MODE") == "fail-controller";
    post([parent, handler, fail] {
      if (fail) {
        handler->Invoke(E_FAIL, nullptr);
      } else {
        auto* controller = new Controller(parent);
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
    });
    return S_OK;
  }
  // The third argument is ignored. Null headers become empty ones, and the caller receives the new
  // object's only reference.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, headers != nullptr ? headers : L"");
    return S_OK;
  }
};

constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace

// Logs its arguments first, so that attempts set up to fail are recorded as well. "fail-sync"
// returns without touching the handler; otherwise a non-null handler gets its result later, from
// the message loop. "fail-controller" passes here and takes effect in
// CreateCoreWebView2Controller.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string mode = env(L"NEROLAN_WEBVIEW_DOUBLE_MODE");
  log_line("environment " + (user_data_folder != nullptr ? utf8(user_data_folder) : std::string("(default)")) +
           " runtime-type=" + std::to_string(runtime_type) + " check-instance=" +
           (check_running_instance ? "yes" : "no") + (options != nullptr ? " options" : ""));
  if (mode == "fail-sync") return kNoRuntime;
  if (handler == nullptr) return E_INVALIDARG;
  handler->AddRef();
  post([handler, mode] {
    if (mode == "fail-callback") {
      handler->Invoke(kNoRuntime, nullptr);
    } else {
      auto* environment = new Environment();
      handler->Invoke(S_OK, environment);
      environment->Release();
    }
    handler->Release();
  });
  return S_OK;
}

// Always answers no, so that COM does not unload the DLL while timers and objects still refer to
// its code.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
