// The interface table through GetIfTable2: a fresh table for every call, freed with
// FreeMibTable on every path.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <memory>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

struct TableFree {
  void operator()(MIB_IF_TABLE2* table) const { ::FreeMibTable(table); }
};

// Both texts are fixed arrays of UTF-16 units; they go to the core whole, NUL padding
// and all, so it can bound and decode them itself.
template <std::size_t N>
std::u16string units_of(const WCHAR (&text)[N]) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), N);
}

InterfaceRow row_of(const MIB_IF_ROW2& row) {
  InterfaceRow out;
  out.alias = units_of(row.Alias);
  out.description = units_of(row.Description);
  out.up = row.OperStatus == IfOperStatusUp;
  out.in_octets = row.InOctets;
  out.out_octets = row.OutOctets;
  return out;
}

// Notice through NotifyIpInterfaceChange: its callback, on a thread of the system's, sets an
// event the waiter waits on. The registration is cancelled (which waits for a running callback)
// before the event is closed.
class Watch final : public InterfaceWatch {
 public:
  explicit Watch(Handle changed) : changed_(std::move(changed)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() override {
    if (registration_ != nullptr) ::CancelMibChangeNotify2(registration_);
  }

  bool start() {
    return ::NotifyIpInterfaceChange(AF_UNSPEC, &Watch::changed, this, FALSE, &registration_) == NO_ERROR;
  }

  void wait(std::chrono::milliseconds timeout) override {
    if (::WaitForSingleObject(changed_.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0)
      ::ResetEvent(changed_.get());
  }

 private:
  static VOID NETIOAPI_API_ changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    ::SetEvent(static_cast<Watch*>(context)->changed_.get());
  }

  Handle changed_;
  HANDLE registration_ = nullptr;
};

}  // namespace

std::unique_ptr<InterfaceWatch> InterfaceTableImpl::watch() {
  Handle changed(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!changed) return nullptr;
  auto watch = std::make_unique<Watch>(std::move(changed));
  if (!watch->start()) return nullptr;
  return watch;
}

InterfaceTableResult InterfaceTableImpl::rows() {
  MIB_IF_TABLE2* raw = nullptr;
  const DWORD code = ::GetIfTable2(&raw);
  std::unique_ptr<MIB_IF_TABLE2, TableFree> table(raw);
  if (code != NO_ERROR) return std::unexpected(InterfaceTableFailure{code, false});
  if (!table) return std::unexpected(InterfaceTableFailure{0, true});
  std::vector<InterfaceRow> rows;
  rows.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(row_of(table->Table[i]));
  return rows;
}

}  // namespace nerolan::win32
