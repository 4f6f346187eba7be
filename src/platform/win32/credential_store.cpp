// The Windows Credential Manager: one generic credential per target, kept for this user
// on this computer, its blob the bytes as given.

#include <windows.h>
#include <wincred.h>

#include <memory>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace nerolan::win32 {
namespace {

// The Credential Manager's limit on a blob (5 × 512 bytes), which Windows enforces with
// RPC_X_BAD_STUB_DATA. Wine's store takes any size, so the limit is checked here, with
// the error Windows gives.
constexpr std::size_t kMaxBlobBytes = 5 * 512;

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { ::CredFree(credential); }
};

}  // namespace

Status CredentialStoreImpl::write(std::string_view target, std::string_view user, std::string_view blob) {
  if (blob.size() > kMaxBlobBytes) return fail(system_error_with_code(RPC_X_BAD_STUB_DATA));
  auto wide_target = to_wide(target);
  if (!wide_target) return fail(system_error_with_code(ERROR_INVALID_PARAMETER));
  auto wide_user = to_wide(user);
  if (!wide_user) return fail(system_error_with_code(ERROR_INVALID_PARAMETER));

  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = wide_target->data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = wide_user->data();
  if (!::CredWriteW(&credential, 0)) return fail(system_error_with_code(::GetLastError()));
  return {};
}

std::optional<std::string> CredentialStoreImpl::read(std::string_view target) {
  auto wide_target = to_wide(target);
  if (!wide_target) return std::nullopt;
  CREDENTIALW* raw = nullptr;
  if (!::CredReadW(wide_target->c_str(), CRED_TYPE_GENERIC, 0, &raw)) return std::nullopt;
  std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
  if (credential->CredentialBlob == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
}

void CredentialStoreImpl::remove(std::string_view target) {
  if (auto wide_target = to_wide(target)) ::CredDeleteW(wide_target->c_str(), CRED_TYPE_GENERIC, 0);
}

}  // namespace nerolan::win32
