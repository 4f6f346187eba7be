#pragma once
// The user's credential store (the Windows Credential Manager, or a stand-in elsewhere):
// one generic credential per target name, holding a blob of bytes.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nerolan {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores `blob` under `target` for `user`, replacing an earlier entry. On failure the
  // earlier entry stays and the error is the system's description (message and code).
  virtual Status write(std::string_view target, std::string_view user, std::string_view blob) = 0;
  // The stored blob; nothing when there is no entry or it cannot be read, for whatever reason.
  virtual std::optional<std::string> read(std::string_view target) = 0;
  // Removes the entry; a missing entry and every other failure are ignored.
  virtual void remove(std::string_view target) = 0;
};

}  // namespace nerolan
