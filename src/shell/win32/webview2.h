/*
 * Describes, as C++ classes with matching method tables, the chain of objects the shell walks: an
 * environment makes a controller, the controller hands out the web view, and the web view gives
 * its settings. Results and events come back the other way, through handler interfaces that the
 * shell implements and the runtime calls by Invoke. Each event handler receives an argument object
 * to read from and, for some events, to answer through. The interface ids near the end let both
 * sides ask an object for one of these tables, and the function type at the end describes the call
 * that starts the chain.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces the Windows shell uses. Only the
// methods the shell calls carry names; every slot before them is a placeholder, because a
// COM call goes by the method's position in the table, never by its name. The unit test
// tests/win32/webview2_slots_test.cpp checks the slot and the interface id of every named
// method against the published interface tables, since a wrong slot shows only on a
// real Windows machine.
//
// Placeholders have a body (answering E_NOTIMPL) so that a test double implements only
// what the shell uses; the runtime's own objects bring their own tables.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace nerolan::webview2 {

// One unused slot of an interface table.
#define NEROLAN_WV2_UNUSED(n) \
  virtual HRESULT STDMETHODCALLTYPE unused_##n() { return E_NOTIMPL; }

// The runtime writes this value through a pointer when a handler is added, so the struct must stay
// exactly 64 bits wide.
struct EventToken {
  __int64 value = 0;
};

// The underlying type is fixed as int because the value crosses the COM call as a 32-bit number;
// the numbers are the runtime's and must not be rearranged.
enum class MoveFocusReason : int { Programmatic = 0, Next = 1, Previous = 2 };

// A colour as the controller takes it (COREWEBVIEW2_COLOR): alpha, red, green, blue.
struct Color {
  // The struct is passed by value, so the order and the size of these four bytes are part of the
  // call. The defaults give opaque black.
  BYTE a = 255;
  BYTE r = 0;
  BYTE g = 0;
  BYTE b = 0;
};

// Which of the web view's processes failed (COREWEBVIEW2_PROCESS_FAILED_KIND); the kinds the
// shell acts on.
enum class ProcessFailedKind : int {
  // The runtime may also send numbers that have no name here. With int as the underlying type they
  // are still valid values, and the shell's comparisons let them fall through.
  BrowserProcessExited = 0,
  RenderProcessExited = 1,
  RenderProcessUnresponsive = 2,
  FrameRenderProcessExited = 3,
};
// Zero asks for every kind of resource, so a filter selects by address alone.
enum class WebResourceContext : int { All = 0 };

// The handler interfaces below name these types only through pointers, so a declaration is enough
// until the full tables follow.
class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;
class ICoreWebView2Settings;
class ICoreWebView2WebResourceResponse;

// ---------------------------------------------------------------- completion and event handlers

class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
 public:
  // IUnknown fills slots 0 to 2 (QueryInterface, AddRef, Release), so the first method of an
  // interface deriving from it is slot 3. A virtual destructor or any other added virtual method
  // would take a slot too and shift those after it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;  // 3
};

// Same shape as the handler above with another pointer type. The controller is lent for the call,
// so an implementation that keeps it must take its own reference.
class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;  // 3
};

// The id is a text lent for the call; it must be copied if it is to be kept.
class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;  // 3
};

class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
 public:
  // Texts returned through an LPWSTR* are allocated for the caller, who frees them with
  // CoTaskMemFree. That is why the shell receives them in a CoTaskString.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  // Without this placeholder the next method would land in slot 4, which takes the same parameter.
  // The call would appear to work but give the message as JSON, so a posted string would come back
  // with its quotes.
  NEROLAN_WV2_UNUSED(4)                                                // get_WebMessageAsJson
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;  // 5
};

// What the page asked for: the shell reads the address and the method and picks the file from
// them.
class ICoreWebView2WebResourceRequest : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  // Keeps get_Method in slot 5; in slot 4 it would call a setter with a pointer meant for an
  // answer.
  NEROLAN_WV2_UNUSED(4)                                          // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
};

// No method of a response is called. It is only carried from CreateWebResourceResponse to
// put_Response, and IUnknown is enough to count its references.
class ICoreWebView2WebResourceResponse : public IUnknown {};

class ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
 public:
  // The request comes with a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  // Holds slot 4, so that put_Response is slot 5.
  NEROLAN_WV2_UNUSED(4)                                                                          // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};

class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
 public:
  // The address the web view is about to go to, not the one it is showing.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                  // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;       // 4
  // Three placeholders for slots 5 to 7 bring put_Cancel to slot 8.
  NEROLAN_WV2_UNUSED(5)                                                        // get_IsRedirected
  NEROLAN_WV2_UNUSED(6)                                                        // get_RequestHeaders
  NEROLAN_WV2_UNUSED(7)                                                        // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;               // 8
};

// Some names match those of the navigation arguments, but the slots differ: get_IsUserInitiated is
// 8 here and 4 there. The two interfaces therefore cannot share a declaration.
class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  // Slots 4 and 5, so that put_Handled is slot 6.
  NEROLAN_WV2_UNUSED(4)                                          // put_NewWindow
  NEROLAN_WV2_UNUSED(5)                                          // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;        // 6
  // One more, so that get_IsUserInitiated is slot 8.
  NEROLAN_WV2_UNUSED(7)                                                   // get_Handled
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;  // 8
};

class ICoreWebView2ProcessFailedEventArgs : public IUnknown {
 public:
  // The runtime writes an int through this pointer, which the enum's underlying type matches.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;  // 3
};

// As in the other event handlers below, Invoke is slot 3 and gets the sender first, then the
// arguments. The arguments are lent for the call; the shell adds a reference here because it
// handles this event later, from a queued message.
class ICoreWebView2ProcessFailedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Called only for addresses that match a filter set with AddWebResourceRequestedFilter; adding the
// handler alone brings no events.
class ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Called before the navigation goes ahead, so put_Cancel has to be called inside Invoke.
class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// The decision is read when Invoke returns, so put_Handled has to be called before that.
class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// ---------------------------------------------------------------- the web view

class ICoreWebView2Settings : public IUnknown {
 public:
  // Each setting takes two slots, the getter at an odd number and the setter at the next even one:
  // 3 and 4, 5 and 6, and so on to 17 and 18. Only setters carry names, so a named method here
  // must have an even slot.
  NEROLAN_WV2_UNUSED(3)                                                         // get_IsScriptEnabled
  NEROLAN_WV2_UNUSED(4)                                                         // put_IsScriptEnabled
  NEROLAN_WV2_UNUSED(5)                                                         // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;  // 6
  // Three slots are skipped, a whole setting and the next one's getter, so the status bar setter
  // is 10.
  NEROLAN_WV2_UNUSED(7)                                                         // get_AreDefaultScriptDialogsEnabled
  NEROLAN_WV2_UNUSED(8)                                                         // put_AreDefaultScriptDialogsEnabled
  NEROLAN_WV2_UNUSED(9)                                                         // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;   // 10
  NEROLAN_WV2_UNUSED(11)                                                        // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;   // 12
  NEROLAN_WV2_UNUSED(13)                                                        // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
  NEROLAN_WV2_UNUSED(15)                                                        // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;  // 16
  // A table may end after the last method used, as this one does at 18, because a call counts from
  // the front. Only an interface that others derive from needs its full length.
  NEROLAN_WV2_UNUSED(17)                                                        // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;  // 18
};

// The gaps between the named methods are long here. A method that is to be used must replace the
// placeholder with its own number, not be added beside it, or every later slot moves by one.
class ICoreWebView2 : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  // The placeholder for slot 4 keeps Navigate at 5.
  NEROLAN_WV2_UNUSED(4)                                                                  // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  // Slot 6 alone, then add_NavigationStarting at 7.
  NEROLAN_WV2_UNUSED(6)                                                                  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventToken* token) = 0;  // 7
  // Seventeen placeholders, 8 to 24, before slot 25.
  NEROLAN_WV2_UNUSED(8)
  NEROLAN_WV2_UNUSED(9)
  NEROLAN_WV2_UNUSED(10)
  NEROLAN_WV2_UNUSED(11)
  NEROLAN_WV2_UNUSED(12)
  NEROLAN_WV2_UNUSED(13)
  NEROLAN_WV2_UNUSED(14)
  NEROLAN_WV2_UNUSED(15)
  NEROLAN_WV2_UNUSED(16)
  NEROLAN_WV2_UNUSED(17)
  NEROLAN_WV2_UNUSED(18)
  NEROLAN_WV2_UNUSED(19)
  NEROLAN_WV2_UNUSED(20)
  NEROLAN_WV2_UNUSED(21)
  NEROLAN_WV2_UNUSED(22)
  NEROLAN_WV2_UNUSED(23)
  NEROLAN_WV2_UNUSED(24)
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;  // 25
  // Slot 26 alone; the script method follows at 27.
  NEROLAN_WV2_UNUSED(26)
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  // Three placeholders, 28 to 30, put Reload at 31.
  NEROLAN_WV2_UNUSED(28)
  NEROLAN_WV2_UNUSED(29)
  NEROLAN_WV2_UNUSED(30)
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                            // 31
  // The text must be valid JSON; the page receives the value it describes, not the text.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  NEROLAN_WV2_UNUSED(33)                                                     // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventToken* token) = 0;  // 34
  // Nine placeholders, 35 to 43, before slot 44.
  NEROLAN_WV2_UNUSED(35)
  NEROLAN_WV2_UNUSED(36)
  NEROLAN_WV2_UNUSED(37)
  NEROLAN_WV2_UNUSED(38)
  NEROLAN_WV2_UNUSED(39)
  NEROLAN_WV2_UNUSED(40)
  NEROLAN_WV2_UNUSED(41)
  NEROLAN_WV2_UNUSED(42)
  NEROLAN_WV2_UNUSED(43)
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventToken* token) = 0;  // 44
  // Ten placeholders, 45 to 54, before slot 55.
  NEROLAN_WV2_UNUSED(45)
  NEROLAN_WV2_UNUSED(46)
  NEROLAN_WV2_UNUSED(47)
  NEROLAN_WV2_UNUSED(48)
  NEROLAN_WV2_UNUSED(49)
  NEROLAN_WV2_UNUSED(50)
  NEROLAN_WV2_UNUSED(51)
  NEROLAN_WV2_UNUSED(52)
  NEROLAN_WV2_UNUSED(53)
  NEROLAN_WV2_UNUSED(54)
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventToken* token) = 0;  // 55
  // Slot 56 lies between the handler's registration and the filter at 57 that makes it work.
  NEROLAN_WV2_UNUSED(56)
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;  // 57
};

// This table must run to its very last slot, 25, because ICoreWebView2Controller2 derives from it
// and its own methods start right after.
class ICoreWebView2Controller : public IUnknown {
 public:
  NEROLAN_WV2_UNUSED(3)                                                  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;     // 4
  NEROLAN_WV2_UNUSED(5)                                                  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;         // 6
  // Five placeholders, 7 to 11, before MoveFocus at 12.
  NEROLAN_WV2_UNUSED(7)
  NEROLAN_WV2_UNUSED(8)
  NEROLAN_WV2_UNUSED(9)
  NEROLAN_WV2_UNUSED(10)
  NEROLAN_WV2_UNUSED(11)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
  // Ten placeholders, 13 to 22, before slot 23.
  NEROLAN_WV2_UNUSED(13)
  NEROLAN_WV2_UNUSED(14)
  NEROLAN_WV2_UNUSED(15)
  NEROLAN_WV2_UNUSED(16)
  NEROLAN_WV2_UNUSED(17)
  NEROLAN_WV2_UNUSED(18)
  NEROLAN_WV2_UNUSED(19)
  NEROLAN_WV2_UNUSED(20)
  NEROLAN_WV2_UNUSED(21)
  NEROLAN_WV2_UNUSED(22)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  // Dropping the references is not the same as closing: the shell calls this before it lets the
  // controller go.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                              // 24
  // Hands out the web view with a reference for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;  // 25
};

// Numbering goes on from the base: its last slot is 25, so this interface begins at 26. Only an
// object that answers QueryInterface for this interface's own id has these slots; a plain
// controller pointer must not be cast to it.
class ICoreWebView2Controller2 : public ICoreWebView2Controller {
 public:
  NEROLAN_WV2_UNUSED(26)                                                          // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;  // 27
};

class ICoreWebView2Environment : public IUnknown {
 public:
  // Returns at once. The controller arrives later in the handler, while a failure to start shows
  // in the result.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // Answers directly, without a handler. The content may be null for a response without a body, as
  // the shell's 404 answer is.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

// Has no methods of its own here; the entry point below takes its options as a plain IUnknown.
class ICoreWebView2EnvironmentOptions : public IUnknown {};

#undef NEROLAN_WV2_UNUSED

// ---------------------------------------------------------------- interface ids

inline constexpr GUID kIID_ICoreWebView2Environment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// An id and its table belong together: QueryInterface finds an object by the id, and the calls
// then go by the table declared above. Changing one without the other would send calls to the
// wrong methods.
inline constexpr GUID kIID_ICoreWebView2Controller{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// Used to ask a controller whether it also has slots 26 and 27.
inline constexpr GUID kIID_ICoreWebView2Controller2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// The handler ids work in the other direction: the shell gives them to its own handler objects, so
// that these can answer when the runtime asks what they are.
inline constexpr GUID kIID_ICoreWebView2ProcessFailedEventHandler{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIID_ICoreWebView2ProcessFailedEventArgs{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr GUID kIID_ICoreWebView2{
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIID_ICoreWebView2Settings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIID_ICoreWebView2WebMessageReceivedEventArgs{
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequestedEventArgs{
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequest{
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr GUID kIID_ICoreWebView2WebResourceResponse{
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr GUID kIID_ICoreWebView2NavigationStartingEventArgs{
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr GUID kIID_ICoreWebView2NewWindowRequestedEventArgs{
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIID_ICoreWebView2WebMessageReceivedEventHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequestedEventHandler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIID_ICoreWebView2NavigationStartingEventHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIID_ICoreWebView2NewWindowRequestedEventHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// The installed runtime's own client (EBWebView\<architecture>\EmbeddedBrowserWebView.dll
// below the runtime's folder) makes the environment; no loader DLL is involved.
using CreateWebViewEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// A narrow text, since GetProcAddress takes export names in that form only.
inline constexpr const char* kCreateWebViewEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";
// The runtime kinds of that entry point: an installed (Evergreen) runtime, or a fixed-version
// runtime in a folder the program names.
inline constexpr int kInstalledRuntime = 0;
// One of the two values for the runtime_type parameter of CreateWebViewEnvironmentFn.
inline constexpr int kFixedVersionRuntime = 1;

}  // namespace nerolan::webview2
