// The shell's own WebView2 declarations against the published interface tables: every
// method the shell calls must sit in its slot (a call goes by position, so a swapped or
// missing placeholder lands in another method, which only a real runtime would show) and
// every interface must carry its published id.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "shell/win32/webview2.h"

namespace nerolan::webview2 {
namespace {

// An object whose table answers every call by recording the slot that was reached.
int g_reached = -1;

// Each N makes a separate function, so the function reached identifies its table position by
// itself. The arguments of the call are never read, which is why the cases below can pass nullptr
// for nearly everything.
template <int N>
HRESULT STDMETHODCALLTYPE record_slot() {
  g_reached = N;
  return S_OK;
}

// Expands the sequence 0, 1, 2 and so on into one function address per element, so that entry i of
// the array is record_slot<i>. The array size follows from the length of the sequence.
template <int... N>
std::array<void*, sizeof...(N)> make_slots(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&record_slot<N>)...};
}

// Has the memory layout of a COM object as a caller sees it: its only member is the pointer to the
// method table. That pointer must stay first, because a virtual call through an interface pointer
// reads the table address from the start of the object.
struct SlotRecorder {
  const void* const* table;
};

// Makes one virtual call on a fake object and reports where it landed. The compiler turns the call
// into a jump through the table position given by the declaration in webview2.h, so the result
// shows the declared order of the methods and not their names. An interface with a base counts the
// base's methods first.
template <typename Interface>
int slot_of(const std::function<void(Interface*)>& call) {
  // 64 entries cover positions 0 to 63; the highest one expected below is 57. A call beyond the
  // end would read past the array, so raise this number before adding a case for a later slot. The
  // array is static and shared by all calls for the same Interface.
  static const auto slots = make_slots(std::make_integer_sequence<int, 64>{});
  SlotRecorder recorder{slots.data()};
  // Clearing the last result first means that a callback which reaches no slot yields -1, not the
  // number left by the case before it.
  g_reached = -1;
  call(reinterpret_cast<Interface*>(&recorder));
  return g_reached;
}

// One row of the test: a label for the failure message, the expected position, and a deferred call
// that measures the actual one.
struct SlotCase {
  const char* method;
  int slot;  // as published: IUnknown's three methods count as 0, 1 and 2
  // Nothing is measured while the rows are built; slot_of runs when this is invoked.
  std::function<int()> reached;
};

// Hides the interface type inside a lambda, so that rows for different interfaces fit in one
// array. The caller has to name Interface explicitly: the generic lambdas take `auto*` and give
// the compiler nothing to deduce it from.
template <typename Interface>
SlotCase slot_case(const char* method, int slot, std::function<void(Interface*)> call) {
  // `call` is captured by value, since the parameter is gone by the time the row is evaluated.
  return {method, slot, [call] { return slot_of<Interface>(call); }};
}

// Each number is a position in the complete table, so the first method of an interface that
// derives directly from IUnknown is at 3. Gaps between the numbers are positions not tested here,
// which the declaration still has to fill: add_WebResourceRequested is 55 and
// AddWebResourceRequestedFilter 57, so one entry has to lie between them. Without it the second
// would report 56. A method the shell starts calling is checked only once it has a row here.
TEST(WebView2Declarations, EveryMethodTheShellCallsSitsInItsPublishedSlot) {
  // Rows are independent and can stand in any order. Controller2's method is numbered 27, above
  // Controller's 25, because the table of a derived interface begins with all entries of its base.
  const SlotCase cases[] = {
      slot_case<ICoreWebView2Environment>("Environment.CreateCoreWebView2Controller", 3,
                                          [](auto* e) { e->CreateCoreWebView2Controller(nullptr, nullptr); }),
      slot_case<ICoreWebView2Environment>("Environment.CreateWebResourceResponse", 4,
                                          [](auto* e) { e->CreateWebResourceResponse(nullptr, 0, nullptr, nullptr, nullptr); }),
      slot_case<ICoreWebView2Controller>("Controller.put_IsVisible", 4, [](auto* c) { c->put_IsVisible(TRUE); }),
      slot_case<ICoreWebView2Controller>("Controller.put_Bounds", 6, [](auto* c) { c->put_Bounds(RECT{}); }),
      slot_case<ICoreWebView2Controller>("Controller.MoveFocus", 12,
                                         [](auto* c) { c->MoveFocus(MoveFocusReason::Programmatic); }),
      slot_case<ICoreWebView2Controller>("Controller.NotifyParentWindowPositionChanged", 23,
                                         [](auto* c) { c->NotifyParentWindowPositionChanged(); }),
      slot_case<ICoreWebView2Controller>("Controller.Close", 24, [](auto* c) { c->Close(); }),
      slot_case<ICoreWebView2Controller>("Controller.get_CoreWebView2", 25, [](auto* c) { c->get_CoreWebView2(nullptr); }),
      slot_case<ICoreWebView2Controller2>("Controller2.put_DefaultBackgroundColor", 27,
                                          [](auto* c) { c->put_DefaultBackgroundColor(Color{}); }),
      slot_case<ICoreWebView2>("WebView.add_ProcessFailed", 25, [](auto* w) { w->add_ProcessFailed(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.Reload", 31, [](auto* w) { w->Reload(); }),
      slot_case<ICoreWebView2ProcessFailedEventArgs>("ProcessFailedEventArgs.get_ProcessFailedKind", 3,
                                                     [](auto* a) { a->get_ProcessFailedKind(nullptr); }),
      slot_case<ICoreWebView2ProcessFailedEventHandler>("ProcessFailedEventHandler.Invoke", 3,
                                                        [](auto* h) { h->Invoke(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.get_Settings", 3, [](auto* w) { w->get_Settings(nullptr); }),
      slot_case<ICoreWebView2>("WebView.Navigate", 5, [](auto* w) { w->Navigate(nullptr); }),
      slot_case<ICoreWebView2>("WebView.add_NavigationStarting", 7,
                               [](auto* w) { w->add_NavigationStarting(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.AddScriptToExecuteOnDocumentCreated", 27,
                               [](auto* w) { w->AddScriptToExecuteOnDocumentCreated(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.PostWebMessageAsJson", 32, [](auto* w) { w->PostWebMessageAsJson(nullptr); }),
      slot_case<ICoreWebView2>("WebView.add_WebMessageReceived", 34,
                               [](auto* w) { w->add_WebMessageReceived(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.add_NewWindowRequested", 44,
                               [](auto* w) { w->add_NewWindowRequested(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.add_WebResourceRequested", 55,
                               [](auto* w) { w->add_WebResourceRequested(nullptr, nullptr); }),
      slot_case<ICoreWebView2>("WebView.AddWebResourceRequestedFilter", 57,
                               [](auto* w) { w->AddWebResourceRequestedFilter(nullptr, WebResourceContext::All); }),
      slot_case<ICoreWebView2Settings>("Settings.put_IsWebMessageEnabled", 6,
                                       [](auto* s) { s->put_IsWebMessageEnabled(TRUE); }),
      slot_case<ICoreWebView2Settings>("Settings.put_IsStatusBarEnabled", 10,
                                       [](auto* s) { s->put_IsStatusBarEnabled(FALSE); }),
      slot_case<ICoreWebView2Settings>("Settings.put_AreDevToolsEnabled", 12,
                                       [](auto* s) { s->put_AreDevToolsEnabled(FALSE); }),
      slot_case<ICoreWebView2Settings>("Settings.put_AreDefaultContextMenusEnabled", 14,
                                       [](auto* s) { s->put_AreDefaultContextMenusEnabled(FALSE); }),
      slot_case<ICoreWebView2Settings>("Settings.put_AreHostObjectsAllowed", 16,
                                       [](auto* s) { s->put_AreHostObjectsAllowed(FALSE); }),
      slot_case<ICoreWebView2Settings>("Settings.put_IsZoomControlEnabled", 18,
                                       [](auto* s) { s->put_IsZoomControlEnabled(FALSE); }),
      slot_case<ICoreWebView2WebMessageReceivedEventArgs>("WebMessageReceivedEventArgs.get_Source", 3,
                                                          [](auto* a) { a->get_Source(nullptr); }),
      slot_case<ICoreWebView2WebMessageReceivedEventArgs>("WebMessageReceivedEventArgs.TryGetWebMessageAsString", 5,
                                                          [](auto* a) { a->TryGetWebMessageAsString(nullptr); }),
      slot_case<ICoreWebView2WebResourceRequestedEventArgs>("WebResourceRequestedEventArgs.get_Request", 3,
                                                            [](auto* a) { a->get_Request(nullptr); }),
      slot_case<ICoreWebView2WebResourceRequestedEventArgs>("WebResourceRequestedEventArgs.put_Response", 5,
                                                            [](auto* a) { a->put_Response(nullptr); }),
      slot_case<ICoreWebView2WebResourceRequest>("WebResourceRequest.get_Uri", 3, [](auto* r) { r->get_Uri(nullptr); }),
      slot_case<ICoreWebView2WebResourceRequest>("WebResourceRequest.get_Method", 5,
                                                 [](auto* r) { r->get_Method(nullptr); }),
      slot_case<ICoreWebView2NavigationStartingEventArgs>("NavigationStartingEventArgs.get_Uri", 3,
                                                          [](auto* a) { a->get_Uri(nullptr); }),
      slot_case<ICoreWebView2NavigationStartingEventArgs>("NavigationStartingEventArgs.get_IsUserInitiated", 4,
                                                          [](auto* a) { a->get_IsUserInitiated(nullptr); }),
      slot_case<ICoreWebView2NavigationStartingEventArgs>("NavigationStartingEventArgs.put_Cancel", 8,
                                                          [](auto* a) { a->put_Cancel(TRUE); }),
      slot_case<ICoreWebView2NewWindowRequestedEventArgs>("NewWindowRequestedEventArgs.get_Uri", 3,
                                                          [](auto* a) { a->get_Uri(nullptr); }),
      slot_case<ICoreWebView2NewWindowRequestedEventArgs>("NewWindowRequestedEventArgs.put_Handled", 6,
                                                          [](auto* a) { a->put_Handled(TRUE); }),
      slot_case<ICoreWebView2NewWindowRequestedEventArgs>("NewWindowRequestedEventArgs.get_IsUserInitiated", 8,
                                                          [](auto* a) { a->get_IsUserInitiated(nullptr); }),
      slot_case<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          "EnvironmentCompletedHandler.Invoke", 3, [](auto* h) { h->Invoke(S_OK, nullptr); }),
      slot_case<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          "ControllerCompletedHandler.Invoke", 3, [](auto* h) { h->Invoke(S_OK, nullptr); }),
      slot_case<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          "AddScriptCompletedHandler.Invoke", 3, [](auto* h) { h->Invoke(S_OK, nullptr); }),
      slot_case<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceivedEventHandler.Invoke", 3,
                                                             [](auto* h) { h->Invoke(nullptr, nullptr); }),
      slot_case<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequestedEventHandler.Invoke", 3,
                                                               [](auto* h) { h->Invoke(nullptr, nullptr); }),
      slot_case<ICoreWebView2NavigationStartingEventHandler>("NavigationStartingEventHandler.Invoke", 3,
                                                             [](auto* h) { h->Invoke(nullptr, nullptr); }),
      slot_case<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequestedEventHandler.Invoke", 3,
                                                             [](auto* h) { h->Invoke(nullptr, nullptr); }),
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists each misplaced method by
  // name. Several failures in one interface, all off by the same amount, suggest a single missing
  // or extra entry above them.
  for (const SlotCase& c : cases) EXPECT_EQ(c.reached(), c.slot) << c.method;
}

// Writes the id in the usual 8-4-4-4-12 form, in lowercase and with leading zeros: a Data2 of
// 0x0319 becomes "0319". Data4 is split after its second byte, because its first two bytes form
// the fourth group and the other six the last.
std::string guid_text(const GUID& id) {
  // The text takes 32 digits, 4 hyphens and the terminating null, 37 characters in all.
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// Compares ids as text, so a mismatch prints two readable ids and not raw bytes. The expected
// strings have to be lowercase, with hyphens and without braces, the form guid_text produces. Only
// the kIID_ constants are checked here; the order of methods is the other test's concern.
TEST(WebView2Declarations, EveryInterfaceCarriesItsPublishedId) {
  const std::pair<const char*, std::pair<GUID, const char*>> cases[] = {
      {"Environment", {kIID_ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc"}},
      {"Controller", {kIID_ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f"}},
      {"Controller2", {kIID_ICoreWebView2Controller2, "c979903e-d4ca-4228-92eb-47ee3fa96eab"}},
      {"WebView", {kIID_ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e"}},
      {"Settings", {kIID_ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00"}},
      {"WebMessageReceivedEventArgs",
       {kIID_ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849"}},
      {"WebResourceRequestedEventArgs",
       {kIID_ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a"}},
      {"WebResourceRequest", {kIID_ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5"}},
      {"WebResourceResponse", {kIID_ICoreWebView2WebResourceResponse, "aafcc94f-fa27-48fd-97df-830ef75aaec9"}},
      {"NavigationStartingEventArgs",
       {kIID_ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49"}},
      {"NewWindowRequestedEventArgs",
       {kIID_ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9"}},
      {"EnvironmentCompletedHandler",
       {kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"}},
      {"ControllerCompletedHandler",
       {kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"}},
      {"WebMessageReceivedEventHandler",
       {kIID_ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2"}},
      {"WebResourceRequestedEventHandler",
       {kIID_ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71"}},
      {"NavigationStartingEventHandler",
       {kIID_ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3"}},
      {"NewWindowRequestedEventHandler",
       {kIID_ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"}},
      {"AddScriptCompletedHandler",
       {kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, "b99369f3-9b11-47b5-bc6f-8e7895fcea17"}},
  };
  // The left side is a std::string, so this compares characters and not the address of the
  // literal.
  for (const auto& [name, id] : cases) EXPECT_EQ(guid_text(id.first), id.second) << name;
}

}  // namespace
}  // namespace nerolan::webview2
